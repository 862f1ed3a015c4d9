<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" sourcelanguage="en" language="de_DE">
<context>
    <name>AboutBox</name>
    <message>
        <source>Tressel</source>
        <translation>Tressel</translation>
    </message>
    <message>
        <source>Tressel, © 1996 the Tressel authors, https://tressel.org/</source>
        <translation>Tressel, © 1996 die Tressel-Autoren, https://tressel.org/</translation>
    </message>
    <message>
        <source>Contact: maintainers@tressel.org</source>
        <translation>Kontakt: maintainers@tressel.org</translation>
    </message>
    <message>
        <source>Report bugs at https://tressel.org/issues</source>
        <translation>Fehler bitte melden unter https://tressel.org/issues</translation>
    </message>
    <message>
        <source>Version %1. Licensed under the Apache License, Version 2.0.</source>
        <translation>Version %1. Lizenziert unter der Apache License, Version 2.0.</translation>
    </message>
</context>
<context>
    <name>AddFolderDialog</name>
    <message numerus="yes">
        <source>Added %1 files</source>
        <translation type="unfinished">
            <numerusform />
        </translation>
    </message>
    <message>
        <source>Stopped. %1 found until then</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>; %1 already listed</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>%1 version-control folder</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>%1 version-control folders</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>%1 hidden</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>%1 excluded by pattern</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>%1 not matching the include patterns</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>%1 ignored by git</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>%1 in Tressel's own folders (never edited)</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>%1 binary</source>
        <translation type="unfinished" />
    </message>
    <message numerus="yes">
        <source>%1 look like UTF-16 without a byte-order mark</source>
        <translation type="unfinished">
            <numerusform />
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 links to folders (not followed)</source>
        <translation type="unfinished">
            <numerusform />
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 not regular files</source>
        <translation type="unfinished">
            <numerusform />
        </translation>
    </message>
    <message>
        <source>%1 unreadable (listed below)</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Skipped %1: %2.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>“%1”</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The include pattern %1 matched nothing.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The include patterns %1 matched nothing.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The exclude pattern %1 matched nothing.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The exclude patterns %1 matched nothing.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Add Folder – Tressel</source>
        <translation>Ordner hinzufügen – Tressel</translation>
    </message>
    <message>
        <source>&amp;Browse…</source>
        <translation>&amp;Durchsuchen…</translation>
    </message>
    <message>
        <source>all files, or patterns separated by ';', such as *.txt; src/**/*.c</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>files or folders, separated by ';', such as build/; *.log; My Docs</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Patterns are separated by ';'; a space is part of a pattern.
Without '/', a pattern matches names at any depth (*.txt).
With '/', it matches the path below the folder (src/*.c); a leading '/' anchors it there, ** stands for any number of folders (**/*.c, src/**), and a trailing '/' matches folders only (build/).</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Include &amp;hidden files and folders</source>
        <translation>Versteckte Dateien und Ordner &amp;mitnehmen</translation>
    </message>
    <message>
        <source>Include files that look binar&amp;y</source>
        <translation>Dateien, die binär &amp;wirken, mitnehmen</translation>
    </message>
    <message>
        <source>Include files &amp;git ignores</source>
        <translation>Von &amp;git ignorierte Dateien mitnehmen</translation>
    </message>
    <message>
        <source>Folders and files that could not be read</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>&amp;Add</source>
        <translation>&amp;Hinzufügen</translation>
    </message>
    <message>
        <source>&amp;Stop</source>
        <translation>Sto&amp;pp</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Schließen</translation>
    </message>
    <message>
        <source>&amp;Folder:</source>
        <translation>&amp;Ordner:</translation>
    </message>
    <message>
        <source>&amp;Include:</source>
        <translation>&amp;Einschließen:</translation>
    </message>
    <message>
        <source>&amp;Exclude:</source>
        <translation>&amp;Ausschließen:</translation>
    </message>
    <message>
        <source>Choose a folder first.</source>
        <translation>Zuerst einen Ordner wählen.</translation>
    </message>
    <message>
        <source>The walk could not be started: the system has no resources for another thread.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Looking through the folder… %1 files found so far.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>%1: git ignore rules not applied: %2</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>%1: %2</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Add Folder</source>
        <translation>Ordner hinzufügen</translation>
    </message>
</context>
<context>
    <name>BatchRunner</name>
    <message>
        <source>The run stopped: there was not enough memory.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The run stopped: %1</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Nothing was undone: %1</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The undo stopped: there was not enough memory.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The undo stopped: %1</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>usage: tressel [FILE|FOLDER]...
       tressel --help | --version

Opens the Find and Replace window. Each FILE goes to the list of files to
replace in; each FOLDER is walked as Add Folder walks it, with the settings
last used there. Put "--" before names that start with '-'.

  -h, --help     show this help and exit
  -V, --version  show the version and the licence, and exit

The command-line tool is tressel-batch (see tressel-batch --help).
</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>tressel: no display to open a window on (DISPLAY is not set)
The command-line tool, tressel-batch, needs none (see tressel-batch --help).
</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>tressel (Tressel) %1
License: Apache-2.0 &lt;https://www.apache.org/licenses/LICENSE-2.0&gt;
</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>%1: unknown option</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>DirList</name>
    <message>
        <source>The folder "%1" cannot be opened: %2.</source>
        <translation>Der Ordner „%1“ kann nicht geöffnet werden: %2.</translation>
    </message>
    <message>
        <source>Add &amp;Folder…</source>
        <translation>&amp;Ordner hinzufügen…</translation>
    </message>
    <message>
        <source>Add &amp;This Folder</source>
        <translation>&amp;Diesen Ordner hinzufügen</translation>
    </message>
</context>
<context>
    <name>DriveChooser</name>
    <message>
        <source>%1 [%2]</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The volume "%1" is not ready or is no longer mounted.</source>
        <translation>Der Datenträger „%1“ ist nicht bereit oder nicht mehr eingehängt.</translation>
    </message>
    <message>
        <source>The volume "%1" cannot be read: %2.</source>
        <translation>Der Datenträger „%1“ kann nicht gelesen werden: %2.</translation>
    </message>
</context>
<context>
    <name>FileList</name>
    <message>
        <source>The files of the folder "%1" cannot be listed: %2.</source>
        <translation>Die Dateien des Ordners „%1“ können nicht aufgelistet werden: %2.</translation>
    </message>
    <message>
        <source>Add Selected Files</source>
        <translation>Ausgewählte Dateien hinzufügen</translation>
    </message>
    <message>
        <source>Add All Files of This Folder</source>
        <translation>Alle Dateien dieses Ordners hinzufügen</translation>
    </message>
    <message>
        <source>Tressel</source>
        <translation>Tressel</translation>
    </message>
</context>
<context>
    <name>FindReplaceWindow</name>
    <message>
        <source>Tressel</source>
        <translation>Tressel</translation>
    </message>
    <message>
        <source>Find and replace</source>
        <translation>Suchen und ersetzen</translation>
    </message>
    <message>
        <source>&amp;DoubleClick to add to list</source>
        <translation>Doppel&amp;klick fügt zur Liste hinzu</translation>
    </message>
    <message>
        <source>Use this program to find and replace text in multiple files.</source>
        <translation>Dieses Programm sucht und ersetzt Text in vielen Dateien.</translation>
    </message>
    <message>
        <source>Fi&amp;nd</source>
        <translation>&amp;Finden</translation>
    </message>
    <message>
        <source>&amp;Replace </source>
        <translation>&amp;Ersetzen </translation>
    </message>
    <message>
        <source>&amp;Match Case</source>
        <translation>&amp;Groß/klein beachten</translation>
    </message>
    <message>
        <source>Status:</source>
        <translation>Status:</translation>
    </message>
    <message>
        <source>Find and Replace &amp;the first</source>
        <translation>Suchen und ersetzen: die ers&amp;ten</translation>
    </message>
    <message>
        <source>99</source>
        <translation>99</translation>
    </message>
    <message>
        <source>matching items in each file.</source>
        <translation>Treffer in jeder Datei.</translation>
    </message>
    <message>
        <source>Find and Re&amp;place</source>
        <translation>Suchen und erset&amp;zen</translation>
    </message>
    <message>
        <source>&amp;Clear</source>
        <translation>&amp;Leeren</translation>
    </message>
    <message>
        <source>Cl&amp;ose</source>
        <translation>S&amp;chließen</translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>&amp;Info</translation>
    </message>
    <message>
        <source>Find</source>
        <translation>Finden</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Ersetzen</translation>
    </message>
    <message>
        <source>Divider</source>
        <translation>Trennlinie</translation>
    </message>
    <message>
        <source>Find and Replace the first</source>
        <translation>Suchen und ersetzen: die ersten</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Drive</source>
        <translation>Laufwerk</translation>
    </message>
    <message>
        <source>Directories</source>
        <translation>Ordner</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>Dateien</translation>
    </message>
    <message>
        <source>Files to process</source>
        <translation>Zu bearbeitende Dateien</translation>
    </message>
    <message>
        <source>Find and replace &amp;in all these files, DblClick to remove.</source>
        <translation>In allen diesen Dateien s&amp;uchen und ersetzen, Doppelklick entfernt.</translation>
    </message>
    <message numerus="yes">
        <source>Find and replace &amp;in all these %1 files, DblClick to remove.</source>
        <translation><numerusform>In dieser %1 Datei s&amp;uchen und ersetzen, Doppelklick entfernt.</numerusform><numerusform>In allen diesen %1 Dateien s&amp;uchen und ersetzen, Doppelklick entfernt.</numerusform></translation>
    </message>
    <message numerus="yes">
        <source>Find and replace &amp;in these %1 files, DblClick removes.</source>
        <translation><numerusform>In %1 Datei s&amp;uchen und ersetzen, Doppelklick entfernt.</numerusform><numerusform>In %1 Dateien s&amp;uchen und ersetzen, Doppelklick entfernt.</numerusform></translation>
    </message>
    <message numerus="yes">
        <source>&amp;In all these %1 files, DblClick to remove.</source>
        <translation><numerusform>&amp;In %1 Datei, Doppelklick entfernt.</numerusform><numerusform>&amp;In %1 Dateien, Doppelklick entfernt.</numerusform></translation>
    </message>
    <message>
        <source>the encoding “%1” is unknown, UTF-8 is used instead</source>
        <translation>die Kodierung „%1“ ist unbekannt, stattdessen wird UTF-8 verwendet</translation>
    </message>
    <message>
        <source>the find or replacement text is refused: %1</source>
        <translation>der Such- oder Ersetzungstext wird abgelehnt: %1</translation>
    </message>
    <message>
        <source>Remembered settings: %1.</source>
        <translation>Gespeicherte Einstellungen: %1.</translation>
    </message>
    <message>
        <source>A remembered setting cannot be used (see the tooltip).</source>
        <translation>Eine gespeicherte Einstellung ist unbrauchbar (siehe Tooltip).</translation>
    </message>
    <message>
        <source>A remembered setting cannot be used.</source>
        <translation>Eine gespeicherte Einstellung ist unbrauchbar.</translation>
    </message>
    <message>
        <source>Menu bar</source>
        <translation>Menüleiste</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>Add &amp;Folder…</source>
        <translation>&amp;Ordner hinzufügen…</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Bearbeiten</translation>
    </message>
    <message>
        <source>&amp;Undo Last Run</source>
        <translation>Letzten Lauf &amp;rückgängig machen</translation>
    </message>
    <message>
        <source>Undo &amp;History…</source>
        <translation>Rückgängig-&amp;Verlauf…</translation>
    </message>
    <message>
        <source>C&amp;lear List</source>
        <translation>Liste &amp;leeren</translation>
    </message>
    <message>
        <source>&amp;Search</source>
        <translation>&amp;Suchen</translation>
    </message>
    <message>
        <source>&amp;Preview…</source>
        <translation>&amp;Vorschau…</translation>
    </message>
    <message>
        <source>&amp;Whole Words</source>
        <translation>Ganze &amp;Wörter</translation>
    </message>
    <message>
        <source>Preserve &amp;Case</source>
        <translation>&amp;Schreibung übernehmen</translation>
    </message>
    <message>
        <source>Regular E&amp;xpression</source>
        <translation>&amp;Regulärer Ausdruck</translation>
    </message>
    <message>
        <source>&amp;Encoding for Files Without a Mark</source>
        <translation>&amp;Kodierung für Dateien ohne Kennung</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;Ansicht</translation>
    </message>
    <message>
        <source>Last Run &amp;Results…</source>
        <translation>&amp;Ergebnis des letzten Laufs…</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>Search modes</source>
        <translation>Suchmodi</translation>
    </message>
    <message>
        <source>Preserve Case</source>
        <translation>Schreibung übernehmen</translation>
    </message>
    <message>
        <source>Match only where the find text's edges are word edges.</source>
        <translation>Nur Treffer, deren Ränder Wortgrenzen sind.</translation>
    </message>
    <message>
        <source>The find text is a regular expression (RE2 syntax); the replacement may use $1 to $99, ${name} and $$.</source>
        <translation>Der Suchtext ist ein regulärer Ausdruck (RE2-Syntax); der Ersatz kann $1 bis $99, ${name} und $$ verwenden.</translation>
    </message>
    <message>
        <source>The replacement takes each match's case form: all lower, all upper or capitalised. Alt+S, C from the Search menu.</source>
        <translation>Der Ersatz übernimmt die Schreibung jedes Treffers: alles klein, alles groß oder großer Anfangsbuchstabe. Alt+S, S im Menü Suchen.</translation>
    </message>
    <message>
        <source>Preserve Case works with the case ignored: turn Match Case off first.</source>
        <translation>„Schreibung übernehmen“ setzt voraus, dass Groß/klein nicht beachtet wird: erst „Groß/klein beachten“ ausschalten.</translation>
    </message>
    <message>
        <source>regular expression</source>
        <translation>regulärer Ausdruck</translation>
    </message>
    <message>
        <source>whole words</source>
        <translation>ganze Wörter</translation>
    </message>
    <message>
        <source>preserve case</source>
        <translation>Schreibung übernehmen</translation>
    </message>
    <message>
        <source>Searching plain text</source>
        <translation>Suche nach reinem Text</translation>
    </message>
    <message>
        <source>Searching: %1</source>
        <translation>Suche: %1</translation>
    </message>
    <message>
        <source>, </source>
        <translation>, </translation>
    </message>
    <message>
        <source>a folder, not added: another folder is being added; drop it again when that is done</source>
        <translation>ein Ordner, nicht hinzugefügt: ein anderer Ordner wird gerade hinzugefügt; danach erneut ablegen</translation>
    </message>
    <message>
        <source>S&amp;top</source>
        <translation>Sto&amp;pp</translation>
    </message>
    <message>
        <source>The list is empty: double-click files to add them.</source>
        <translation>Die Liste ist leer: Dateien per Doppelklick hinzufügen.</translation>
    </message>
    <message>
        <source>The list is empty.</source>
        <translation>Die Liste ist leer.</translation>
    </message>
    <message>
        <source>The run could not be started: the system has no resources for another thread.</source>
        <translation>Der Lauf konnte nicht gestartet werden: dem System fehlen Ressourcen für einen weiteren Thread.</translation>
    </message>
    <message>
        <source>Run stopped</source>
        <translation>Lauf angehalten</translation>
    </message>
    <message>
        <source>Nothing undone</source>
        <translation>Nichts rückgängig gemacht</translation>
    </message>
    <message>
        <source>Undo of the run %1</source>
        <translation>Rückgängigmachen des Laufs %1</translation>
    </message>
    <message>
        <source>The undo could not be started: the system has no resources for another thread.</source>
        <translation>Das Rückgängigmachen konnte nicht gestartet werden: dem System fehlen Ressourcen für einen weiteren Thread.</translation>
    </message>
    <message>
        <source>An undo is restoring files. Close the window once it has ended?</source>
        <translation>Dateien werden wiederhergestellt. Das Fenster schließen, sobald das fertig ist?</translation>
    </message>
    <message>
        <source>A run is in progress. Stop it and close the window?</source>
        <translation>Ein Lauf ist im Gange. Anhalten und das Fenster schließen?</translation>
    </message>
    <message>
        <source>Files already done stay done, the file in progress is finished or left as it was, and the rest are not touched.</source>
        <translation>Bereits bearbeitete Dateien bleiben bearbeitet, die Datei in Arbeit wird fertig oder bleibt wie sie war, die übrigen werden nicht angerührt.</translation>
    </message>
    <message>
        <source>&amp;Close When Done</source>
        <translation>&amp;Danach schließen</translation>
    </message>
    <message>
        <source>&amp;Stop and Close</source>
        <translation>&amp;Anhalten und schließen</translation>
    </message>
    <message>
        <source>&amp;Keep Open</source>
        <translation>&amp;Offen lassen</translation>
    </message>
    <message>
        <source>&amp;Keep Running</source>
        <translation>&amp;Weiterlaufen lassen</translation>
    </message>
</context>
<context>
    <name>FolderWalker</name>
    <message>
        <source>The folder could not be walked: there was not enough memory.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The folder could not be walked: %1</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>HistoryRunner</name>
    <message>
        <source>there was not enough memory</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>the system has no resources for another thread</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>PreviewFileModel</name>
    <message>
        <source>File</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Replacements</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Encoding</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Note</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>same file as entry %1</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>no match</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>the limit stopped %1 more</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>the first %1 are listed</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>%1; %2</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>PreviewMatchModel</name>
    <message>
        <source>%1:%2</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Line %1, column %2</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Line:Column</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Before</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>After</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>PreviewRunner</name>
    <message>
        <source>The preview stopped: there was not enough memory.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The preview stopped: %1</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>PreviewWindow</name>
    <message>
        <source>, as a regular expression</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>, whole words only</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>, keeping each match's case form</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Preview – Tressel</source>
        <translation>Vorschau – Tressel</translation>
    </message>
    <message>
        <source>Stopping after the file being read...</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Preview progress</source>
        <translation>Fortschritt der Vorschau</translation>
    </message>
    <message>
        <source>&amp;Stop</source>
        <translation>Sto&amp;pp</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>Dateien</translation>
    </message>
    <message>
        <source>UTF-16LE with BOM</source>
        <translation>UTF-16LE mit BOM</translation>
    </message>
    <message>
        <source>Replacements</source>
        <translation>Ersetzungen</translation>
    </message>
    <message>
        <source>Changes in the selected file</source>
        <translation>Änderungen in der ausgewählten Datei</translation>
    </message>
    <message>
        <source>Line:Column</source>
        <translation>Zeile:Spalte</translation>
    </message>
    <message>
        <source>C&amp;heck All</source>
        <translation>&amp;Alle ankreuzen</translation>
    </message>
    <message>
        <source>&amp;Uncheck All</source>
        <translation>&amp;Keine ankreuzen</translation>
    </message>
    <message>
        <source>Preview &amp;Again</source>
        <translation>&amp;Neue Vorschau</translation>
    </message>
    <message>
        <source>Preview the list with the settings the main window holds now (F5)</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>&amp;Replace in Checked Files</source>
        <translation>In angekreuzten Dateien &amp;ersetzen</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Schließen</translation>
    </message>
    <message>
        <source>Divider between the files and the changes</source>
        <translation>Trennlinie zwischen den Dateien und den Änderungen</translation>
    </message>
    <message>
        <source>Stopping the earlier preview...</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>delete it</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>replace with “%1”</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Find “%1”, %2, %3, at most %4 in each file.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>case must match</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>case ignored</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The preview could not be started: the system has no resources for another thread.</source>
        <translation type="unfinished" />
    </message>
    <message numerus="yes">
        <source>Reading %Ln entries...</source>
        <translation type="unfinished">
            <numerusform />
        </translation>
    </message>
    <message numerus="yes">
        <source>Read %1 of %Ln entries...</source>
        <translation type="unfinished">
            <numerusform />
        </translation>
    </message>
    <message numerus="yes">
        <source>Reading entry %1 of %Ln (%2%)...</source>
        <translation type="unfinished">
            <numerusform />
        </translation>
    </message>
    <message numerus="yes">
        <source>Stopped after %1 of %Ln entries.</source>
        <translation type="unfinished">
            <numerusform />
        </translation>
    </message>
    <message>
        <source>The list is empty.</source>
        <translation>Die Liste ist leer.</translation>
    </message>
    <message numerus="yes">
        <source>All %Ln entries read; nothing has been written.</source>
        <translation type="unfinished">
            <numerusform />
        </translation>
    </message>
    <message>
        <source>Select a file to see its changes.</source>
        <translation>Eine Datei auswählen, um ihre Änderungen zu sehen.</translation>
    </message>
    <message>
        <source>No changes in %1.</source>
        <translation type="unfinished" />
    </message>
    <message numerus="yes">
        <source>The first %1 of %Ln changes in %2:</source>
        <translation type="unfinished">
            <numerusform />
        </translation>
    </message>
    <message>
        <source>Changes in %1:</source>
        <translation type="unfinished" />
    </message>
    <message numerus="yes">
        <source>The %Ln checked files were handed to the run.</source>
        <translation type="unfinished">
            <numerusform />
        </translation>
    </message>
    <message>
        <source>The checked files were handed to the run. Preview Again shows the files as they are now.</source>
        <translation type="unfinished" />
    </message>
    <message numerus="yes">
        <source>%Ln files</source>
        <translation type="unfinished">
            <numerusform />
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln replacements</source>
        <translation type="unfinished">
            <numerusform />
        </translation>
    </message>
    <message>
        <source>Nothing to change.</source>
        <translation>Nichts zu ändern.</translation>
    </message>
    <message>
        <source>%1 in %2 to change; checked: %3, %4.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Not changed: %1</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>, of which %1 cannot be changed</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Not every change is listed (the list keeps the first %1); the counts are exact.</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>Refusal</name>
    <message>
        <source>Type the text to find in the Find field.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Type the number of matching items to replace in each file, a number of 1 or more such as 99.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The number of matching items to replace in each file must be a number of 1 or more, such as 99 (it is "%1").</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The number of matching items to replace in each file must be 1 or more (it is "%1").</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The replacement has a "$" that is not followed by a group number, {name} or another "$" (type $$ for a dollar sign).</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The replacement refers to group %1, but the regular expression has no groups.</source>
        <translation type="unfinished" />
    </message>
    <message numerus="yes">
        <source>The replacement refers to group %1, but the regular expression has only %2 groups.</source>
        <translation type="unfinished">
            <numerusform />
        </translation>
    </message>
    <message>
        <source>The replacement refers to group %1, but groups are numbered from 1 to 99.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The replacement refers to a group named "%1", which the regular expression does not have.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The replacement has "%1", which is not an escape: use \U, \L, \E, \u or \l to change case, or \\ for a backslash.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The regular expression in the Find field is not valid: %1.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>For files without a byte-order mark, say which byte order "%1" has: UTF-16LE or UTF-16BE, UTF-32LE or UTF-32BE.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>There is no encoding named "%1"; use a name such as UTF-8, windows-1252 or KOI8-R.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The encoding "%1" uses several bytes for one character, which Tressel does not search in; choose UTF-8, UTF-16 or an 8-bit encoding.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>There is not enough memory to prepare the encoding "%1".</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The files to replace in no longer match the preview; preview them again.</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>ResultsModel</name>
    <message>
        <source>Rewritten</source>
        <translation>Neu geschrieben</translation>
    </message>
    <message>
        <source>No match</source>
        <translation>Kein Treffer</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Fehlgeschlagen</translation>
    </message>
    <message>
        <source>Same file</source>
        <translation>Dieselbe Datei</translation>
    </message>
    <message>
        <source>Not processed</source>
        <translation>Nicht bearbeitet</translation>
    </message>
    <message>
        <source>Restored</source>
        <translation>Wiederhergestellt</translation>
    </message>
    <message>
        <source>Left as it is</source>
        <translation>Unverändert gelassen</translation>
    </message>
    <message numerus="yes">
        <source>%1 replacements</source>
        <translation><numerusform>%1 Ersetzung</numerusform><numerusform>%1 Ersetzungen</numerusform></translation>
    </message>
    <message>
        <source>; the limit stopped %1 more</source>
        <translation>; die Grenze verhinderte %1 weitere</translation>
    </message>
    <message>
        <source>no match</source>
        <translation>kein Treffer</translation>
    </message>
    <message>
        <source>not processed (stopped)</source>
        <translation>nicht bearbeitet (angehalten)</translation>
    </message>
    <message>
        <source>restored, but %1</source>
        <translation>wiederhergestellt, aber %1</translation>
    </message>
    <message>
        <source>restored</source>
        <translation>wiederhergestellt</translation>
    </message>
    <message>
        <source>#</source>
        <translation>#</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>Outcome</source>
        <translation>Ergebnis</translation>
    </message>
    <message>
        <source>Replacements</source>
        <translation>Ersetzungen</translation>
    </message>
    <message>
        <source>Encoding</source>
        <translation>Kodierung</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Einzelheiten</translation>
    </message>
</context>
<context>
    <name>ResultsWindow</name>
    <message>
        <source>Last Run Results – Tressel</source>
        <translation>Ergebnis des letzten Laufs – Tressel</translation>
    </message>
    <message>
        <source>Files and their outcomes</source>
        <translation>Dateien und ihre Ergebnisse</translation>
    </message>
    <message>
        <source>UTF-16LE with BOM</source>
        <translation>UTF-16LE mit BOM</translation>
    </message>
    <message>
        <source>Select all</source>
        <translation>Alle auswählen</translation>
    </message>
    <message>
        <source>&amp;Failures only</source>
        <translation>Nur &amp;Fehlschläge</translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation>&amp;Kopieren</translation>
    </message>
    <message>
        <source>Copy the whole account as plain text</source>
        <translation>Den ganzen Bericht als reinen Text kopieren</translation>
    </message>
    <message>
        <source>C&amp;lose</source>
        <translation>Sch&amp;ließen</translation>
    </message>
    <message>
        <source>“%1” → “%2”, %3, every match in each file</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Match Case</source>
        <translation>Groß/klein beachtet</translation>
    </message>
    <message>
        <source>any case</source>
        <translation>Groß/klein egal</translation>
    </message>
    <message>
        <source>“%1” → “%2”, %3, the first %4 in each file</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>, started %1</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>%1 rewritten (%2)</source>
        <translation type="unfinished" />
    </message>
    <message numerus="yes">
        <source>%1 replacements</source>
        <translation><numerusform>%1 Ersetzung</numerusform><numerusform>%1 Ersetzungen</numerusform></translation>
    </message>
    <message numerus="yes">
        <source>%1 no match</source>
        <translation type="unfinished">
            <numerusform />
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 failed</source>
        <translation type="unfinished">
            <numerusform />
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 same file as an earlier entry</source>
        <translation type="unfinished">
            <numerusform />
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 not processed (stopped)</source>
        <translation type="unfinished">
            <numerusform />
        </translation>
    </message>
    <message>
        <source>%1 listed: %2.</source>
        <translation type="unfinished" />
    </message>
    <message numerus="yes">
        <source>%1 files</source>
        <translation><numerusform>%1 Datei</numerusform><numerusform>%1 Dateien</numerusform></translation>
    </message>
    <message numerus="yes">
        <source>%1 rewritten files cannot be undone.</source>
        <translation type="unfinished">
            <numerusform />
        </translation>
    </message>
    <message>
        <source>Undo Results – Tressel</source>
        <translation>Ergebnis des Rückgängigmachens – Tressel</translation>
    </message>
    <message>
        <source>%1 restored</source>
        <translation type="unfinished" />
    </message>
    <message numerus="yes">
        <source>%1 left as they are</source>
        <translation type="unfinished">
            <numerusform />
        </translation>
    </message>
    <message>
        <source>%1 rewritten by the run: %2.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The run stays in the undo history, partly undone, with the old content of the files left, so that it can be finished later.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The run stays in the undo history: %1.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The run stays in the undo history, so that it can be undone again.</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>RunController</name>
    <message>
        <source>Undoing…</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>StatusLine</name>
    <message>
        <source>Working on %1 of %2</source>
        <translation>Bearbeite %1 von %2</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 von %2</translation>
    </message>
    <message>
        <source>%1/%2</source>
        <translation>%1/%2</translation>
    </message>
    <message>
        <source>Working on %1 of %2 (%3%)</source>
        <translation>Bearbeite %1 von %2 (%3 %)</translation>
    </message>
    <message>
        <source>%1 of %2 (%3%)</source>
        <translation>%1 von %2 (%3 %)</translation>
    </message>
    <message>
        <source>%1/%2 (%3%)</source>
        <translation>%1/%2 (%3 %)</translation>
    </message>
    <message>
        <source>Stopping at %1 of %2…</source>
        <translation>Halte an bei %1 von %2…</translation>
    </message>
    <message>
        <source>Stopping…</source>
        <translation>Halte an…</translation>
    </message>
    <message>
        <source>Restoring %1 of %2</source>
        <translation>Stelle %1 von %2 wieder her</translation>
    </message>
    <message numerus="yes">
        <source>Stopped: %1 of %2 files done</source>
        <translation><numerusform>Angehalten: %1 von %2 Datei fertig</numerusform><numerusform>Angehalten: %1 von %2 Dateien fertig</numerusform></translation>
    </message>
    <message>
        <source>Stopped: %1 of %2 done</source>
        <translation>Angehalten: %1 von %2 fertig</translation>
    </message>
    <message>
        <source>Stopped: %1/%2</source>
        <translation>Angehalten: %1/%2</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>Angehalten</translation>
    </message>
    <message>
        <source>Finished</source>
        <translation>Fertig</translation>
    </message>
    <message numerus="yes">
        <source>Finished: %1 of %2 files failed</source>
        <translation><numerusform>Fertig: %1 von %2 Datei fehlgeschlagen</numerusform><numerusform>Fertig: %1 von %2 Dateien fehlgeschlagen</numerusform></translation>
    </message>
    <message>
        <source>Finished: %1 of %2 failed</source>
        <translation>Fertig: %1 von %2 fehlgeschlagen</translation>
    </message>
    <message>
        <source>Finished, %1 failed</source>
        <translation>Fertig, %1 fehlgeschlagen</translation>
    </message>
    <message>
        <source>%1 failed</source>
        <translation>%1 fehlgeschlagen</translation>
    </message>
    <message numerus="yes">
        <source>Undone: %1 of %2 files restored</source>
        <translation><numerusform>Rückgängig: %1 von %2 Datei wiederhergestellt</numerusform><numerusform>Rückgängig: %1 von %2 Dateien wiederhergestellt</numerusform></translation>
    </message>
    <message>
        <source>Undone: %1 of %2 restored</source>
        <translation>Rückgängig: %1 von %2 wiederhergestellt</translation>
    </message>
    <message>
        <source>Undone: %1/%2</source>
        <translation>Rückgängig: %1/%2</translation>
    </message>
    <message>
        <source>Undone</source>
        <translation>Rückgängig gemacht</translation>
    </message>
</context>
<context>
    <name>TargetList</name>
    <message>
        <source>not a local file</source>
        <translation>keine lokale Datei</translation>
    </message>
    <message>
        <source>on another computer</source>
        <translation>auf einem anderen Rechner</translation>
    </message>
    <message>
        <source>not a full path</source>
        <translation>kein vollständiger Pfad</translation>
    </message>
    <message>
        <source>%1: not a full path</source>
        <translation>%1: kein vollständiger Pfad</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>%1: a folder, and folders cannot be added here</source>
        <translation>%1: ein Ordner, und Ordner können hier nicht hinzugefügt werden</translation>
    </message>
    <message>
        <source>a FIFO</source>
        <translation>ein FIFO</translation>
    </message>
    <message>
        <source>a socket</source>
        <translation>ein Socket</translation>
    </message>
    <message>
        <source>a device</source>
        <translation>ein Gerät</translation>
    </message>
    <message>
        <source>a special file</source>
        <translation>eine Spezialdatei</translation>
    </message>
    <message>
        <source>%1: not a regular file (%2)</source>
        <translation>%1: keine reguläre Datei (%2)</translation>
    </message>
    <message>
        <source>These were not added:</source>
        <translation>Nicht hinzugefügt wurden:</translation>
    </message>
    <message>
        <source>Tressel</source>
        <translation>Tressel</translation>
    </message>
    <message>
        <source>and %1 more (Show Details lists them all).</source>
        <translation>und %1 weitere („Details anzeigen“ listet alle auf).</translation>
    </message>
    <message>
        <source>Paste Paths</source>
        <translation>Pfade einfügen</translation>
    </message>
    <message>
        <source>Remove Selected</source>
        <translation>Ausgewählte entfernen</translation>
    </message>
    <message>
        <source>Undo Removal</source>
        <translation>Entfernen rückgängig machen</translation>
    </message>
</context>
<context>
    <name>UndoActions</name>
    <message>
        <source>The undo history cannot be read: %1</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>There is no run to undo.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The last run cannot be undone: %1</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>“%1” → “%2”</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Tressel</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Undo the last run, %1 in %2, from %3?</source>
        <translation type="unfinished" />
    </message>
    <message numerus="yes">
        <source>%1 files</source>
        <translation type="unfinished">
            <numerusform />
        </translation>
    </message>
    <message>
        <source>Each file still exactly as the run left it gets its old content back; a file changed since is left as it is.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>&amp;Undo Run</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>UndoHistoryWindow</name>
    <message>
        <source>Undo History – Tressel</source>
        <translation>Rückgängig-Verlauf – Tressel</translation>
    </message>
    <message>
        <source>Runs that can be undone</source>
        <translation>Läufe, die rückgängig gemacht werden können</translation>
    </message>
    <message>
        <source>When</source>
        <translation>Wann</translation>
    </message>
    <message>
        <source>Find → Replacement</source>
        <translation>Suchen → Ersatz</translation>
    </message>
    <message>
        <source>Match Case</source>
        <translation>Groß/klein</translation>
    </message>
    <message>
        <source>Modes</source>
        <translation>Modi</translation>
    </message>
    <message>
        <source>Files rewritten</source>
        <translation>Dateien neu geschrieben</translation>
    </message>
    <message>
        <source>Replacements</source>
        <translation>Ersetzungen</translation>
    </message>
    <message>
        <source>Kept size</source>
        <translation>Aufbewahrte Größe</translation>
    </message>
    <message>
        <source>&amp;Undo Run</source>
        <translation>Lauf &amp;rückgängig machen</translation>
    </message>
    <message>
        <source>&amp;Forget History…</source>
        <translation>Verlauf &amp;vergessen…</translation>
    </message>
    <message>
        <source>Delete the journal with the old content of every file it keeps</source>
        <translation>Das Journal mit dem alten Inhalt aller aufbewahrten Dateien löschen</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Schließen</translation>
    </message>
    <message>
        <source>No undo journal is kept: neither XDG_STATE_HOME nor HOME names a directory.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Tressel</source>
        <translation>Tressel</translation>
    </message>
    <message>
        <source>The undo history could not be deleted: %1</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The undo history cannot be read: %1</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>No run to undo. The journal is kept in %1.</source>
        <translation>Kein Lauf zum Rückgängigmachen. Das Journal liegt in %1.</translation>
    </message>
    <message>
        <source>Runs that can be undone, newest first. The journal is kept in %1.</source>
        <translation>Läufe, die rückgängig gemacht werden können, neueste zuerst. Das Journal liegt in %1.</translation>
    </message>
    <message>
        <source> (did not end)</source>
        <translation> (nicht beendet)</translation>
    </message>
    <message>
        <source>“%1” → “%2”</source>
        <translation>„%1“ → „%2“</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Nein</translation>
    </message>
    <message>
        <source>regular expression</source>
        <translation>regulärer Ausdruck</translation>
    </message>
    <message>
        <source>whole words</source>
        <translation>ganze Wörter</translation>
    </message>
    <message>
        <source>preserve case</source>
        <translation>Schreibung übernehmen</translation>
    </message>
    <message>
        <source>plain text</source>
        <translation>reiner Text</translation>
    </message>
    <message>
        <source>, </source>
        <translation>, </translation>
    </message>
    <message>
        <source>%1 (%2 undone)</source>
        <translation>%1 (%2 rückgängig gemacht)</translation>
    </message>
    <message>
        <source>Partly undone: the other files were changed since the run. Undoing it again puts back those that are again as the run left them.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Undo the run “%1” → “%2” in %3, from %4?</source>
        <translation type="unfinished" />
    </message>
    <message numerus="yes">
        <source>%1 files</source>
        <translation><numerusform>%1 Datei</numerusform><numerusform>%1 Dateien</numerusform></translation>
    </message>
    <message>
        <source>Each file still exactly as the run left it gets its old content back; a file changed since is left as it is.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Later runs rewrote some of the same files (the newest: “%1” → “%2”, from %3). Those files are left as they are until the later runs are undone; the run then stays in the history, so that it can be finished.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Undo the &amp;Later Run First</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Forget the undo history? None of the runs can be undone afterwards.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>This deletes %1, with the old content of every file it keeps.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>&amp;Forget History</source>
        <translation>Verlauf &amp;vergessen</translation>
    </message>
</context>
<context>
    <name>WindowSupport</name>
    <message>
        <source>Divider</source>
        <translation>Trennlinie</translation>
    </message>
    <message>
        <source>Divided view</source>
        <translation>Geteilte Ansicht</translation>
    </message>
    <message>
        <source>Part</source>
        <translation>Teil</translation>
    </message>
    <message>
        <source>Buttons</source>
        <translation>Schaltflächen</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Question</source>
        <translation>Frage</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>Tressel</source>
        <translation>Tressel</translation>
    </message>
    <message>
        <source>Controls, scrolled</source>
        <translation>Bedienelemente, gerollt</translation>
    </message>
    <message>
        <source>Controls</source>
        <translation>Bedienelemente</translation>
    </message>
</context>
<context>
    <name>tressel::SplashWindow</name>
    <message>
        <source>Tressel</source>
        <translation>Tressel</translation>
    </message>
</context>
</TS>