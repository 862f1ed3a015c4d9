// SPDX-License-Identifier: Apache-2.0
#include "patch_export.h"

tressel::Result<void> writePlanAsPatch(const std::string&, const std::vector<std::string>&,
                                       const std::vector<std::optional<tressel::FilePlan>>&,
                                       const tressel::ReplaceSettings&) {
    // The core's diff writer is not in this build yet.
    return tressel::Error{"this build cannot write patches yet"};
}
