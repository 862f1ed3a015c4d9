// SPDX-License-Identifier: Apache-2.0
#include "patch_export.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QSaveFile>

#include "tressel/diff.h"

tressel::Result<void> writePlanAsPatch(const std::string& outPath, const std::vector<std::string>& targets,
                                       const std::vector<std::optional<tressel::FilePlan>>& plans,
                                       const tressel::ReplaceSettings& settings) {
    // Names relative to the folder the patch is saved in, so that patch -p1 applies it there.
    const std::string folder = QFile::encodeName(QFileInfo(QFile::decodeName(outPath.c_str())).absolutePath())
                                   .toStdString();
    std::string patch;
    for (std::size_t i = 0; i < targets.size() && i < plans.size(); ++i) {
        if (!plans[i]) continue;
        tressel::Result<std::string> diff = tressel::diffOfPlan(targets[i], *plans[i], settings, folder);
        if (!diff) return tressel::Error{targets[i] + ": " + diff.error().message};
        patch += *diff;
    }
    // Written whole or not at all.
    QSaveFile file(QFile::decodeName(outPath.c_str()));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(patch.data(), static_cast<qint64>(patch.size())) != static_cast<qint64>(patch.size()) ||
        !file.commit())
        return tressel::Error{file.errorString().toStdString()};
    return {};
}
