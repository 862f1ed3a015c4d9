// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tressel/batch.h"
#include "tressel/replace.h"
#include "tressel/result.h"

// Writes the planned changes of targets (plans: one per target) as a unified
// diff (the core's, see diff.h) to the file outPath, whole or not at all,
// names relative to outPath's folder where they are below it. Fails,
// writing nothing, when a file changed since the preview or cannot be read.
tressel::Result<void> writePlanAsPatch(const std::string& outPath, const std::vector<std::string>& targets,
                                       const std::vector<std::optional<tressel::FilePlan>>& plans,
                                       const tressel::ReplaceSettings& settings);
