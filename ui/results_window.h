// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QDateTime>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "tressel/rules.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;
class QTreeView;
class ExcerptListModel;
class ResultsModel;
class ResultsProxy;

namespace tressel {
struct BatchReport;
struct PreviewMatch;
struct ReplaceSettings;
struct UndoReport;
}  // namespace tressel

// The account of the last run (or undo), in a window of its own: a headline
// (the run's last status, whole), what was asked and the totals, then every
// entry with its outcome and count in a sortable table. "Failures only" keeps
// the entries that failed; "Copy" puts the whole account on the clipboard as
// plain text. Non-modal; showing a new account replaces the old one.
class ResultsWindow : public QWidget {
    Q_OBJECT
public:
    explicit ResultsWindow(QWidget* parent = nullptr);

    // Shows report's account. headline says how the run ended; context what
    // it was asked to do (see describeSettings()); either may be empty.
    void showReport(const tressel::BatchReport& report, const QString& headline, const QString& context);
    // The lines a run replaced come with its report (FileReport::replaced),
    // shown under the selected rewritten file with the preview's excerpt
    // view, each with its rule when the run used the list set here before
    // showReport() (empty: a single find text, no Rule column).
    void setRules(std::vector<tressel::Rule> rules);
    // For the entries whose report holds no lines: the matches a reviewed
    // run was handed, one list per listed entry. Set after showReport().
    void setReplacedLines(std::vector<std::shared_ptr<const std::vector<tressel::PreviewMatch>>> lines);
    // The same for what an undo did.
    void showUndoReport(const tressel::UndoReport& report, const QString& headline, const QString& context);

    // The whole account as plain text: headline, context, totals, then one
    // "path: outcome" line per entry in list order, whatever the filter.
    QString accountText() const;
    // The totals line shown above the table.
    QString totalsText() const;
    ResultsModel* model() const { return model_; }

    // "“cat” → “dog”, Match Case, the first 99 in each file, started 14:02:31".
    static QString describeSettings(const tressel::ReplaceSettings& settings, const QDateTime& startedAt);

private:
    void setAccount(const QString& headline, const QString& context, const QString& totals);
    void copyAccount();
    void showLinesOf(const QModelIndex& proxyIndex);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keepLinesLabelWhole();
    // The label above the replaced lines: `sentence` with its %1 the name
    // `path`, cut to fit (see fitLinesLabel).
    void setLinesLabel(const QString& sentence, const QString& path);
    void fitLinesLabel();
    QString linesSentence_;
    QString linesPath_;

    QLabel* headline_ = nullptr;
    QLabel* context_ = nullptr;
    QLabel* totals_ = nullptr;
    QCheckBox* failuresOnly_ = nullptr;
    QPushButton* copy_ = nullptr;
    QTableView* view_ = nullptr;
    ResultsModel* model_ = nullptr;
    ResultsProxy* proxy_ = nullptr;
    QLabel* linesLabel_ = nullptr;
    QTreeView* linesView_ = nullptr;
    ExcerptListModel* linesModel_ = nullptr;
    std::vector<std::shared_ptr<const std::vector<tressel::PreviewMatch>>> lines_;
    bool byRules_ = false;
    bool undoShown_ = false;
};
