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
</TS>
