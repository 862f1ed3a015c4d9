<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name>FindReplaceWindow</name>
    <message>
        <source>Find and Re&amp;place</source>
        <translation>Suchen und Erset&amp;zen</translation>
    </message>
    <message numerus="yes">
        <source>Find and replace &amp;in all these %1 files, DblClick to remove.</source>
        <translation>
            <numerusform>&amp;In dieser %1 Datei ersetzen, Doppelklick entfernt.</numerusform>
            <numerusform>&amp;In diesen %1 Dateien ersetzen, Doppelklick entfernt.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Refusal</name>
    <message>
        <source>Type the text to find in the Find field.</source>
        <translation>Geben Sie im Feld Suchen den zu suchenden Text ein.</translation>
    </message>
    <message>
        <source>The number of matching items to replace in each file must be a number of 1 or more, such as 99 (it is &quot;%1&quot;).</source>
        <translation>Die Anzahl der zu ersetzenden Treffer je Datei muss eine Zahl ab 1 sein, etwa 99 (sie ist „%1“).</translation>
    </message>
    <message numerus="yes">
        <source>The replacement refers to group %1, but the regular expression has only %2 groups.</source>
        <translation>
            <numerusform>Die Ersetzung nennt Gruppe %1, aber der reguläre Ausdruck hat nur %2 Gruppe.</numerusform>
            <numerusform>Die Ersetzung nennt Gruppe %1, aber der reguläre Ausdruck hat nur %2 Gruppen.</numerusform>
        </translation>
    </message>
</context>
</TS>
