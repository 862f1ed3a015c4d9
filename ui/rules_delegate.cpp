// SPDX-License-Identifier: Apache-2.0
#include "rules_delegate.h"

#include <QLineEdit>

// Lets the base class make the editor and commits a line edit's text on each edit by the user;
// textEdited stays silent on setText(), so refreshing the editor starts no loop.
QWidget* RulesDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        line->setObjectName(QStringLiteral("ruleEditor"));
        auto* self = const_cast<RulesDelegate*>(this);
        connect(line, &QLineEdit::textEdited, self, [self, line] { emit self->commitData(line); });
    }
    return editor;
}
