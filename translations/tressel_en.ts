<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>AddFolderDialog</name>
    <message numerus="yes">
        <source>Added %1 files</source>
        <translation>
            <numerusform>Added %1 file</numerusform>
            <numerusform>Added %1 files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 links to folders (not followed)</source>
        <translation>
            <numerusform>%1 link to a folder (not followed)</numerusform>
            <numerusform>%1 links to folders (not followed)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 look like UTF-16 without a byte-order mark</source>
        <translation>
            <numerusform>%1 looks like UTF-16 without a byte-order mark</numerusform>
            <numerusform>%1 look like UTF-16 without a byte-order mark</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 not regular files</source>
        <translation>
            <numerusform>%1 not a regular file</numerusform>
            <numerusform>%1 not regular files</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>FindReplaceWindow</name>
    <message numerus="yes">
        <source>Find and replace &amp;in all these %1 files, DblClick to remove.</source>
        <translation>
            <numerusform>Find and replace &amp;in this %1 file, DblClick to remove.</numerusform>
            <numerusform>Find and replace &amp;in all these %1 files, DblClick to remove.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Find and replace &amp;in these %1 files, DblClick removes.</source>
        <translation>
            <numerusform>Find and replace &amp;in this %1 file, DblClick removes.</numerusform>
            <numerusform>Find and replace &amp;in these %1 files, DblClick removes.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>&amp;In all these %1 files, DblClick to remove.</source>
        <translation>
            <numerusform>&amp;In this %1 file, DblClick to remove.</numerusform>
            <numerusform>&amp;In all these %1 files, DblClick to remove.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Replacing by %n rules</source>
        <translation>
            <numerusform>Replacing by %n rule</numerusform>
            <numerusform>Replacing by %n rules</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>PreviewWindow</name>
    <message numerus="yes">
        <source>Reading %Ln entries...</source>
        <translation>
            <numerusform>Reading %Ln entry...</numerusform>
            <numerusform>Reading %Ln entries...</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Read %1 of %Ln entries...</source>
        <translation>
            <numerusform>Read %1 of %Ln entry...</numerusform>
            <numerusform>Read %1 of %Ln entries...</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Stopped after %1 of %Ln entries.</source>
        <translation>
            <numerusform>Stopped after %1 of %Ln entry.</numerusform>
            <numerusform>Stopped after %1 of %Ln entries.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>All %Ln entries read; nothing has been written.</source>
        <translation>
            <numerusform>The entry was read; nothing has been written.</numerusform>
            <numerusform>All %Ln entries read; nothing has been written.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>The first %1 of %Ln changes in %2:</source>
        <translation>
            <numerusform>The first %1 of %Ln change in %2:</numerusform>
            <numerusform>The first %1 of %Ln changes in %2:</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>The %Ln checked files were handed to the run.</source>
        <translation>
            <numerusform>The checked file was handed to the run.</numerusform>
            <numerusform>The %Ln checked files were handed to the run.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln files</source>
        <translation>
            <numerusform>%Ln file</numerusform>
            <numerusform>%Ln files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln replacements</source>
        <translation>
            <numerusform>%Ln replacement</numerusform>
            <numerusform>%Ln replacements</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Reading entry %1 of %Ln (%2%)...</source>
        <translation>
            <numerusform>Reading entry %1 of %Ln (%2%)...</numerusform>
            <numerusform>Reading entry %1 of %Ln (%2%)...</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Replace by %n rules, each with its own modes, at most %1 in each file.</source>
        <translation>
            <numerusform>Replace by %n rule, with its own modes, at most %1 in each file.</numerusform>
            <numerusform>Replace by %n rules, each with its own modes, at most %1 in each file.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Refusal</name>
    <message numerus="yes">
        <source>The replacement refers to group %1, but the regular expression has only %2 groups.</source>
        <translation>
            <numerusform>The replacement refers to group %1, but the regular expression has only %2 group.</numerusform>
            <numerusform>The replacement refers to group %1, but the regular expression has only %2 groups.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ResultsModel</name>
    <message numerus="yes">
        <source>%1 replacements</source>
        <translation>
            <numerusform>%1 replacement</numerusform>
            <numerusform>%1 replacements</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ResultsWindow</name>
    <message numerus="yes">
        <source>%1 replacements</source>
        <translation>
            <numerusform>%1 replacement</numerusform>
            <numerusform>%1 replacements</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 no match</source>
        <translation>
            <numerusform>%1 no match</numerusform>
            <numerusform>%1 no match</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 failed</source>
        <translation>
            <numerusform>%1 failed</numerusform>
            <numerusform>%1 failed</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 same file as an earlier entry</source>
        <translation>
            <numerusform>%1 same file as an earlier entry</numerusform>
            <numerusform>%1 same file as an earlier entry</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 not processed (stopped)</source>
        <translation>
            <numerusform>%1 not processed (stopped)</numerusform>
            <numerusform>%1 not processed (stopped)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 files</source>
        <translation>
            <numerusform>%1 file</numerusform>
            <numerusform>%1 files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 rewritten files cannot be undone.</source>
        <translation>
            <numerusform>%1 rewritten file cannot be undone.</numerusform>
            <numerusform>%1 rewritten files cannot be undone.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 left as they are</source>
        <translation>
            <numerusform>%1 left as it is</numerusform>
            <numerusform>%1 left as they are</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n rules, the first %1, every match in each file</source>
        <translation>
            <numerusform>%n rule, %1, every match in each file</numerusform>
            <numerusform>%n rules, the first %1, every match in each file</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n rules, the first %1, the first %2 in each file</source>
        <translation>
            <numerusform>%n rule, %1, the first %2 in each file</numerusform>
            <numerusform>%n rules, the first %1, the first %2 in each file</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>RulesWindow</name>
    <message numerus="yes">
        <source>Find and Replace runs %n rules.</source>
        <translation>
            <numerusform>Find and Replace runs %n rule.</numerusform>
            <numerusform>Find and Replace runs %n rules.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n rules would be refused; the first is in row %1: %2</source>
        <translation>
            <numerusform>%n rule would be refused, in row %1: %2</numerusform>
            <numerusform>%n rules would be refused; the first is in row %1: %2</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>StatusLine</name>
    <message numerus="yes">
        <source>Stopped: %1 of %2 files done</source>
        <translation>
            <numerusform>Stopped: %1 of %2 file done</numerusform>
            <numerusform>Stopped: %1 of %2 files done</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Finished: %1 of %2 files failed</source>
        <translation>
            <numerusform>Finished: %1 of %2 file failed</numerusform>
            <numerusform>Finished: %1 of %2 files failed</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Undone: %1 of %2 files restored</source>
        <translation>
            <numerusform>Undone: %1 of %2 file restored</numerusform>
            <numerusform>Undone: %1 of %2 files restored</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>UndoActions</name>
    <message numerus="yes">
        <source>%1 files</source>
        <translation>
            <numerusform>%1 file</numerusform>
            <numerusform>%1 files</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>UndoHistoryWindow</name>
    <message numerus="yes">
        <source>%1 files</source>
        <translation>
            <numerusform>%1 file</numerusform>
            <numerusform>%1 files</numerusform>
        </translation>
    </message>
</context>
</TS>
