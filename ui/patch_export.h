// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tressel/batch.h"
#include "tressel/replace.h"
#include "tressel/result.h"

// Writes the planned changes of targets (plans: one per target) as a unified
// diff to the file outPath, replacing it. The diff itself is made by the
// core's diff writer; until that is in this build, this fails and writes
// nothing.
tressel::Result<void> writePlanAsPatch(const std::string& outPath, const std::vector<std::string>& targets,
                                       const std::vector<std::optional<tressel::FilePlan>>& plans,
                                       const tressel::ReplaceSettings& settings);
