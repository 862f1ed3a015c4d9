<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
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
        <translation>
            <numerusform>%1 Datei hinzugefügt</numerusform>
            <numerusform>%1 Dateien hinzugefügt</numerusform>
        </translation>
    </message>
    <message>
        <source>Stopped. %1 found until then</source>
        <translation>Angehalten. Bis dahin %1 gefunden</translation>
    </message>
    <message>
        <source>; %1 already listed</source>
        <translation>; %1 bereits in der Liste</translation>
    </message>
    <message>
        <source>%1 version-control folder</source>
        <translation>%1 Ordner der Versionsverwaltung</translation>
    </message>
    <message>
        <source>%1 version-control folders</source>
        <translation>%1 Ordner der Versionsverwaltung</translation>
    </message>
    <message>
        <source>%1 hidden</source>
        <translation>%1 versteckt</translation>
    </message>
    <message>
        <source>%1 excluded by pattern</source>
        <translation>%1 durch Muster ausgeschlossen</translation>
    </message>
    <message>
        <source>%1 not matching the include patterns</source>
        <translation>%1 passen nicht zu den Einschlussmustern</translation>
    </message>
    <message>
        <source>%1 ignored by git</source>
        <translation>%1 von git ignoriert</translation>
    </message>
    <message>
        <source>%1 in Tressel&apos;s own folders (never edited)</source>
        <translation>%1 in Tressels eigenen Ordnern (nie bearbeitet)</translation>
    </message>
    <message>
        <source>%1 binary</source>
        <translation>%1 binär</translation>
    </message>
    <message numerus="yes">
        <source>%1 look like UTF-16 without a byte-order mark</source>
        <translation>
            <numerusform>%1 wirkt wie UTF-16 ohne Byte-Order-Mark</numerusform>
            <numerusform>%1 wirken wie UTF-16 ohne Byte-Order-Mark</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 links to folders (not followed)</source>
        <translation>
            <numerusform>%1 Verknüpfung auf einen Ordner (nicht verfolgt)</numerusform>
            <numerusform>%1 Verknüpfungen auf Ordner (nicht verfolgt)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 not regular files</source>
        <translation>
            <numerusform>%1 keine reguläre Datei</numerusform>
            <numerusform>%1 keine regulären Dateien</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 unreadable (listed below)</source>
        <translation>%1 nicht lesbar (unten aufgeführt)</translation>
    </message>
    <message>
        <source>Skipped %1: %2.</source>
        <translation>Übersprungen: %1: %2.</translation>
    </message>
    <message>
        <source>“%1”</source>
        <translation>„%1“</translation>
    </message>
    <message>
        <source>The include pattern %1 matched nothing.</source>
        <translation>Das Einschlussmuster %1 passte auf nichts.</translation>
    </message>
    <message>
        <source>The include patterns %1 matched nothing.</source>
        <translation>Die Einschlussmuster %1 passten auf nichts.</translation>
    </message>
    <message>
        <source>The exclude pattern %1 matched nothing.</source>
        <translation>Das Ausschlussmuster %1 passte auf nichts.</translation>
    </message>
    <message>
        <source>The exclude patterns %1 matched nothing.</source>
        <translation>Die Ausschlussmuster %1 passten auf nichts.</translation>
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
        <source>all files, or patterns separated by &apos;;&apos;, such as *.txt; src/**/*.c</source>
        <translation>alle Dateien, oder Muster getrennt durch &apos;;&apos;, etwa *.txt; src/**/*.c</translation>
    </message>
    <message>
        <source>files or folders, separated by &apos;;&apos;, such as build/; *.log; My Docs</source>
        <translation>Dateien oder Ordner, getrennt durch &apos;;&apos;, etwa build/; *.log; Meine Dokumente</translation>
    </message>
    <message>
        <source>Patterns are separated by &apos;;&apos;; a space is part of a pattern.
Without &apos;/&apos;, a pattern matches names at any depth (*.txt).
With &apos;/&apos;, it matches the path below the folder (src/*.c); a leading &apos;/&apos; anchors it there, ** stands for any number of folders (**/*.c, src/**), and a trailing &apos;/&apos; matches folders only (build/).</source>
        <translation>Muster werden durch &apos;;&apos; getrennt; ein Leerzeichen gehört zum Muster.
Ohne &apos;/&apos; passt ein Muster auf Namen in jeder Tiefe (*.txt).
Mit &apos;/&apos; passt es auf den Pfad unterhalb des Ordners (src/*.c); ein führendes &apos;/&apos; verankert es dort, ** steht für beliebig viele Ordner (**/*.c, src/**), und ein abschließendes &apos;/&apos; passt nur auf Ordner (build/).</translation>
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
        <translation>Ordner und Dateien, die nicht gelesen werden konnten</translation>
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
        <translation>Das Durchsuchen konnte nicht gestartet werden: dem System fehlen Ressourcen für einen weiteren Thread.</translation>
    </message>
    <message>
        <source>Looking through the folder… %1 files found so far.</source>
        <translation>Der Ordner wird durchsucht… bisher %1 Dateien gefunden.</translation>
    </message>
    <message>
        <source>%1: git ignore rules not applied: %2</source>
        <translation>%1: git-Ignorierregeln nicht angewandt: %2</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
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
        <translation>Der Lauf wurde angehalten: der Speicher reichte nicht.</translation>
    </message>
    <message>
        <source>The run stopped: %1</source>
        <translation>Der Lauf wurde angehalten: %1</translation>
    </message>
    <message>
        <source>Nothing was undone: %1</source>
        <translation>Nichts wurde rückgängig gemacht: %1</translation>
    </message>
    <message>
        <source>The undo stopped: there was not enough memory.</source>
        <translation>Das Rückgängigmachen wurde angehalten: der Speicher reichte nicht.</translation>
    </message>
    <message>
        <source>The undo stopped: %1</source>
        <translation>Das Rückgängigmachen wurde angehalten: %1</translation>
    </message>
    <message>
        <source>There is no undone run to redo.</source>
        <translation>Es gibt keinen rückgängig gemachten Lauf zum Wiederholen.</translation>
    </message>
    <message>
        <source>Nothing was redone: %1</source>
        <translation>Nichts wurde wiederholt: %1</translation>
    </message>
    <message>
        <source>The redo stopped: there was not enough memory.</source>
        <translation>Das Wiederholen wurde angehalten: der Speicher reichte nicht.</translation>
    </message>
    <message>
        <source>The redo stopped: %1</source>
        <translation>Das Wiederholen wurde angehalten: %1</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>usage: tressel [FILE|FOLDER]...
       tressel --help | --version

Opens the Find and Replace window. Each FILE goes to the list of files to
replace in; each FOLDER is walked as Add Folder walks it, with the settings
last used there. Put &quot;--&quot; before names that start with &apos;-&apos;.

  -h, --help     show this help and exit
  -V, --version  show the version and the licence, and exit

The command-line tool is tressel-batch (see tressel-batch --help).
</source>
        <translation>Aufruf: tressel [DATEI|ORDNER]...
        tressel --help | --version

Öffnet das Fenster „Suchen und ersetzen“. Jede DATEI kommt in die Liste der
Dateien, in denen ersetzt wird; jeder ORDNER wird durchsucht, wie „Ordner
hinzufügen“ ihn durchsucht, mit den dort zuletzt verwendeten Einstellungen.
&quot;--&quot; vor Namen setzen, die mit &apos;-&apos; beginnen.

  -h, --help     diese Hilfe zeigen und beenden
  -V, --version  die Version und die Lizenz zeigen und beenden

Das Kommandozeilenwerkzeug ist tressel-batch (siehe tressel-batch --help).
</translation>
    </message>
    <message>
        <source>tressel: no display to open a window on (DISPLAY is not set)
The command-line tool, tressel-batch, needs none (see tressel-batch --help).
</source>
        <translation>tressel: keine Anzeige, auf der sich ein Fenster öffnen ließe (DISPLAY ist nicht gesetzt)
Das Kommandozeilenwerkzeug tressel-batch braucht keine (siehe tressel-batch --help).
</translation>
    </message>
    <message>
        <source>tressel (Tressel) %1
License: Apache-2.0 &lt;https://www.apache.org/licenses/LICENSE-2.0&gt;
</source>
        <translation>tressel (Tressel) %1
Lizenz: Apache-2.0 &lt;https://www.apache.org/licenses/LICENSE-2.0&gt;
</translation>
    </message>
    <message>
        <source>%1: unknown option</source>
        <translation>%1: unbekannte Option</translation>
    </message>
</context>
<context>
    <name>DirList</name>
    <message>
        <source>The folder &quot;%1&quot; cannot be opened: %2.</source>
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
        <translation>%1 [%2]</translation>
    </message>
    <message>
        <source>The volume &quot;%1&quot; is not ready or is no longer mounted.</source>
        <translation>Der Datenträger „%1“ ist nicht bereit oder nicht mehr eingehängt.</translation>
    </message>
    <message>
        <source>The volume &quot;%1&quot; cannot be read: %2.</source>
        <translation>Der Datenträger „%1“ kann nicht gelesen werden: %2.</translation>
    </message>
</context>
<context>
    <name>ExcerptListModel</name>
    <message>
        <source>Line %1, column %2</source>
        <translation>Zeile %1, Spalte %2</translation>
    </message>
    <message>
        <source>Line:Column</source>
        <translation>Zeile:Spalte</translation>
    </message>
    <message>
        <source>Before</source>
        <translation>Vorher</translation>
    </message>
    <message>
        <source>After</source>
        <translation>Nachher</translation>
    </message>
    <message>
        <source>Rule</source>
        <translation>Regel</translation>
    </message>
</context>
<context>
    <name>FileList</name>
    <message>
        <source>The files of the folder &quot;%1&quot; cannot be listed: %2.</source>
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
        <translation>
            <numerusform>In dieser %1 Datei s&amp;uchen und ersetzen, Doppelklick entfernt.</numerusform>
            <numerusform>In allen diesen %1 Dateien s&amp;uchen und ersetzen, Doppelklick entfernt.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Find and replace &amp;in these %1 files, DblClick removes.</source>
        <translation>
            <numerusform>In %1 Datei s&amp;uchen und ersetzen, Doppelklick entfernt.</numerusform>
            <numerusform>In %1 Dateien s&amp;uchen und ersetzen, Doppelklick entfernt.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>&amp;In all these %1 files, DblClick to remove.</source>
        <translation>
            <numerusform>&amp;In %1 Datei, Doppelklick entfernt.</numerusform>
            <numerusform>&amp;In %1 Dateien, Doppelklick entfernt.</numerusform>
        </translation>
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
        <source>Match only where the find text&apos;s edges are word edges.</source>
        <translation>Nur Treffer, deren Ränder Wortgrenzen sind.</translation>
    </message>
    <message>
        <source>The find text is a regular expression (RE2 syntax); the replacement may use $1 to $99, ${name} and $$.</source>
        <translation>Der Suchtext ist ein regulärer Ausdruck (RE2-Syntax); der Ersatz kann $1 bis $99, ${name} und $$ verwenden.</translation>
    </message>
    <message>
        <source>The replacement takes each match&apos;s case form: all lower, all upper or capitalised. Alt+S, C from the Search menu.</source>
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
    <message>
        <source>&amp;Preferences…</source>
        <translation>&amp;Einstellungen…</translation>
    </message>
    <message>
        <source>&amp;Rules…</source>
        <translation>Re&amp;geln…</translation>
    </message>
    <message>
        <source>Regular Expression En&amp;gine</source>
        <translation>&amp;Engine für reguläre Ausdrücke</translation>
    </message>
    <message>
        <source>&amp;RE2 (Linear Time)</source>
        <translation>&amp;RE2 (lineare Laufzeit)</translation>
    </message>
    <message>
        <source>&amp;PCRE2 (Lookaround, Backreferences)</source>
        <translation>&amp;PCRE2 (Lookaround, Rückverweise)</translation>
    </message>
    <message>
        <source>&amp;Line Ends Match Any Style</source>
        <translation>&amp;Zeilenenden jeder Art finden</translation>
    </message>
    <message>
        <source>Edit Texts &amp;Across Lines…</source>
        <translation>Texte über &amp;mehrere Zeilen bearbeiten…</translation>
    </message>
    <message>
        <source>A&amp;utomatic Encoding</source>
        <translation>&amp;Automatische Kodierung</translation>
    </message>
    <message>
        <source>UTF-8 where the file is valid UTF-8, else the chosen encoding</source>
        <translation>UTF-8, wo die Datei gültiges UTF-8 ist, sonst die gewählte Kodierung</translation>
    </message>
    <message>
        <source>Pre&amp;sets</source>
        <translation>Vor&amp;lagen</translation>
    </message>
    <message numerus="yes">
        <source>Replacing by %n rules</source>
        <translation>
            <numerusform>Ersetzen nach %n Regel</numerusform>
            <numerusform>Ersetzen nach %n Regeln</numerusform>
        </translation>
    </message>
    <message>
        <source>Find and Replace and Preview run the rule list (Search → Rules…), each rule with its own modes; the Find and Replace fields are not used until the list is cleared.</source>
        <translation>„Suchen und ersetzen“ und die Vorschau verwenden die Regelliste (Suchen → Regeln…), jede Regel mit ihren eigenen Modi; die Felder „Finden“ und „Ersetzen“ werden erst wieder verwendet, wenn die Liste geleert ist.</translation>
    </message>
    <message>
        <source>Not used while the rule list is in use (Search → Rules…): clear the list to use this field again.</source>
        <translation>Nicht verwendet, solange die Regelliste gilt (Suchen → Regeln…): die Liste leeren, um dieses Feld wieder zu verwenden.</translation>
    </message>
    <message>
        <source>Rule %1 of the list cannot be run: %2</source>
        <translation>Regel %1 der Liste kann nicht ausgeführt werden: %2</translation>
    </message>
    <message>
        <source>&amp;Redo Last Undo</source>
        <translation>Letztes Rückgängigmachen &amp;wiederholen</translation>
    </message>
    <message>
        <source>&amp;Keep Files&apos; Times</source>
        <translation>&amp;Dateizeiten beibehalten</translation>
    </message>
    <message>
        <source>The preset replaces every match: the limit field holds the largest limit, %1.</source>
        <translation>Die Vorlage ersetzt jeden Treffer: das Feld für die Grenze enthält die größte Grenze, %1.</translation>
    </message>
    <message>
        <source>Limit: every match</source>
        <translation>Grenze: jeder Treffer</translation>
    </message>
    <message>
        <source>Nothing redone</source>
        <translation>Nichts wiederholt</translation>
    </message>
    <message>
        <source>Redone: %1 of %2 files</source>
        <translation>Wiederholt: %1 von %2 Dateien</translation>
    </message>
    <message numerus="yes">
        <source>%n files were left as they are:</source>
        <translation>
            <numerusform>%n Datei blieb, wie sie war:</numerusform>
            <numerusform>%n Dateien blieben, wie sie waren:</numerusform>
        </translation>
    </message>
    <message>
        <source>The redo could not be started: the system has no resources for another thread.</source>
        <translation>Das Wiederholen konnte nicht gestartet werden: dem System fehlen Ressourcen für einen weiteren Thread.</translation>
    </message>
</context>
<context>
    <name>FolderWalker</name>
    <message>
        <source>The folder could not be walked: there was not enough memory.</source>
        <translation>Der Ordner konnte nicht durchsucht werden: der Speicher reichte nicht.</translation>
    </message>
    <message>
        <source>The folder could not be walked: %1</source>
        <translation>Der Ordner konnte nicht durchsucht werden: %1</translation>
    </message>
</context>
<context>
    <name>HistoryRunner</name>
    <message>
        <source>there was not enough memory</source>
        <translation>der Speicher reichte nicht</translation>
    </message>
    <message>
        <source>the system has no resources for another thread</source>
        <translation>dem System fehlen Ressourcen für einen weiteren Thread</translation>
    </message>
</context>
<context>
    <name>LineBreakField</name>
    <message>
        <source>CR LF</source>
        <translation>CR LF</translation>
    </message>
    <message>
        <source>CR</source>
        <translation>CR</translation>
    </message>
    <message>
        <source>LF</source>
        <translation>LF</translation>
    </message>
    <message>
        <source>mixed</source>
        <translation>gemischten</translation>
    </message>
    <message>
        <source>A text of several lines, with %1 line ends (each shown as %2). Search, Edit Texts Across Lines… edits it; typing here replaces it with a text of one line.</source>
        <translation>Ein Text aus mehreren Zeilen, mit %1 Zeilenenden (jedes als %2 gezeigt). Suchen, Texte über mehrere Zeilen bearbeiten… bearbeitet ihn; Tippen hier ersetzt ihn durch einen einzeiligen Text.</translation>
    </message>
</context>
<context>
    <name>LineTextsDialog</name>
    <message>
        <source>Edit Texts Across Lines</source>
        <translation>Texte über mehrere Zeilen bearbeiten</translation>
    </message>
    <message>
        <source>Fi&amp;nd:</source>
        <translation>&amp;Finden:</translation>
    </message>
    <message>
        <source>&amp;Line ends:</source>
        <translation>&amp;Zeilenenden:</translation>
    </message>
    <message>
        <source>&amp;Replace with:</source>
        <translation>&amp;Ersetzen durch:</translation>
    </message>
    <message>
        <source>L&amp;ine ends:</source>
        <translation>Zei&amp;lenenden:</translation>
    </message>
    <message>
        <source>LF</source>
        <translation>LF</translation>
    </message>
    <message>
        <source>CR LF</source>
        <translation>CR LF</translation>
    </message>
    <message>
        <source>CR</source>
        <translation>CR</translation>
    </message>
    <message>
        <source>Mixed, as given</source>
        <translation>Gemischt, wie angegeben</translation>
    </message>
    <message>
        <source>One line, without a line break.</source>
        <translation>Eine Zeile, ohne Zeilenumbruch.</translation>
    </message>
    <message>
        <source>Line breaks: %1, written as %2.</source>
        <translation>Zeilenumbrüche: %1, geschrieben als %2.</translation>
    </message>
</context>
<context>
    <name>PreferencesDialog</name>
    <message>
        <source>Preferences – Tressel</source>
        <translation>Einstellungen – Tressel</translation>
    </message>
    <message>
        <source>Choose a common editor…</source>
        <translation>Einen gängigen Editor wählen…</translation>
    </message>
    <message>
        <source>The desktop&apos;s handler for the file</source>
        <translation>Das Programm, das der Desktop für die Datei vorsieht</translation>
    </message>
    <message>
        <source>The program and its arguments, quoted as in a shell (no shell runs it): %f is the file, %l the line, %c the column. Empty: the desktop&apos;s handler, which opens the file at its start.</source>
        <translation>Das Programm und seine Argumente, in Anführungszeichen wie in einer Shell (keine Shell führt es aus): %f ist die Datei, %l die Zeile, %c die Spalte. Leer: das Programm, das der Desktop vorsieht; es öffnet die Datei an ihrem Anfang.</translation>
    </message>
    <message>
        <source>Open a match &amp;with:</source>
        <translation>Treffer öffnen &amp;mit:</translation>
    </message>
</context>
<context>
    <name>PresetMenu</name>
    <message>
        <source>&amp;Save Current Search…</source>
        <translation>Aktuelle Suche &amp;speichern…</translation>
    </message>
    <message>
        <source>&amp;Rename</source>
        <translation>&amp;Umbenennen</translation>
    </message>
    <message>
        <source>&amp;Delete</source>
        <translation>&amp;Löschen</translation>
    </message>
    <message>
        <source>No presets saved</source>
        <translation>Keine Vorlagen gespeichert</translation>
    </message>
    <message>
        <source>Save Current Search – Tressel</source>
        <translation>Aktuelle Suche speichern – Tressel</translation>
    </message>
    <message>
        <source>Save the search, its modes, limit, encoding and Add Folder&apos;s filters as the preset:</source>
        <translation>Die Suche, ihre Modi, die Grenze, die Kodierung und die Filter von „Ordner hinzufügen“ speichern als Vorlage:</translation>
    </message>
    <message>
        <source>Tressel</source>
        <translation>Tressel</translation>
    </message>
    <message>
        <source>There is a preset named “%1” already. Replace it?</source>
        <translation>Es gibt schon eine Vorlage namens „%1“. Ersetzen?</translation>
    </message>
    <message>
        <source>&amp;Replace</source>
        <translation>&amp;Ersetzen</translation>
    </message>
    <message>
        <source>&amp;Keep It</source>
        <translation>&amp;Behalten</translation>
    </message>
    <message>
        <source>Rename Preset – Tressel</source>
        <translation>Vorlage umbenennen – Tressel</translation>
    </message>
    <message>
        <source>New name for the preset “%1”:</source>
        <translation>Neuer Name für die Vorlage „%1“:</translation>
    </message>
    <message>
        <source>Delete the preset “%1”?</source>
        <translation>Die Vorlage „%1“ löschen?</translation>
    </message>
</context>
<context>
    <name>PreviewFileModel</name>
    <message>
        <source>File</source>
        <translation>Datei</translation>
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
        <source>Note</source>
        <translation>Hinweis</translation>
    </message>
    <message>
        <source>same file as entry %1</source>
        <translation>dieselbe Datei wie Eintrag %1</translation>
    </message>
    <message>
        <source>no match</source>
        <translation>kein Treffer</translation>
    </message>
    <message>
        <source>the limit stopped %1 more</source>
        <translation>die Grenze hielt %1 weitere auf</translation>
    </message>
    <message>
        <source>the first %1 are listed</source>
        <translation>die ersten %1 sind aufgeführt</translation>
    </message>
    <message>
        <source>%1; %2</source>
        <translation>%1; %2</translation>
    </message>
    <message>
        <source>%1   %2  →  %3</source>
        <translation>%1   %2  →  %3</translation>
    </message>
    <message>
        <source>Line %1, column %2: %3</source>
        <translation>Zeile %1, Spalte %2: %3</translation>
    </message>
    <message>
        <source>no match; not valid UTF-8: it may be in another encoding</source>
        <translation>kein Treffer; kein gültiges UTF-8: vielleicht in einer anderen Kodierung</translation>
    </message>
    <message>
        <source>not valid UTF-8: it may be in another encoding</source>
        <translation>kein gültiges UTF-8: vielleicht in einer anderen Kodierung</translation>
    </message>
    <message>
        <source>none listed, so not replaced from here</source>
        <translation>keine aufgeführt, daher von hier aus nicht ersetzt</translation>
    </message>
    <message>
        <source>   (rule %1)</source>
        <translation>   (Regel %1)</translation>
    </message>
    <message>
        <source>The changes in %1 could not be found again: %2.</source>
        <translation>Die Änderungen in %1 wurden nicht wiedergefunden: %2.</translation>
    </message>
    <message>
        <source>%1 changed since the preview; preview it again to replace in it.</source>
        <translation>%1 wurde seit der Vorschau geändert; für eine Ersetzung erneut in der Vorschau zeigen.</translation>
    </message>
</context>
<context>
    <name>PreviewMatchModel</name>
    <message>
        <source>%1:%2</source>
        <translation>%1:%2</translation>
    </message>
    <message>
        <source>Line %1, column %2</source>
        <translation>Zeile %1, Spalte %2</translation>
    </message>
    <message>
        <source>Line:Column</source>
        <translation>Zeile:Spalte</translation>
    </message>
    <message>
        <source>Before</source>
        <translation>Vorher</translation>
    </message>
    <message>
        <source>After</source>
        <translation>Nachher</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Rule %1: “%2” → “%3”</source>
        <translation>Regel %1: „%2“ → „%3“</translation>
    </message>
    <message>
        <source>Rule</source>
        <translation>Regel</translation>
    </message>
</context>
<context>
    <name>PreviewRunner</name>
    <message>
        <source>The preview stopped: there was not enough memory.</source>
        <translation>Die Vorschau wurde angehalten: der Speicher reichte nicht.</translation>
    </message>
    <message>
        <source>The preview stopped: %1</source>
        <translation>Die Vorschau wurde angehalten: %1</translation>
    </message>
</context>
<context>
    <name>PreviewWindow</name>
    <message>
        <source>, as a regular expression</source>
        <translation>, als regulärer Ausdruck</translation>
    </message>
    <message>
        <source>, whole words only</source>
        <translation>, nur ganze Wörter</translation>
    </message>
    <message>
        <source>, keeping each match&apos;s case form</source>
        <translation>, mit der Schreibung jedes Treffers</translation>
    </message>
    <message>
        <source>Preview – Tressel</source>
        <translation>Vorschau – Tressel</translation>
    </message>
    <message>
        <source>Stopping after the file being read...</source>
        <translation>Anhalten nach der Datei, die gerade gelesen wird...</translation>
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
        <translation>Vorschau der Liste mit den Einstellungen, die das Hauptfenster jetzt hat (F5)</translation>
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
        <translation>Die frühere Vorschau wird angehalten...</translation>
    </message>
    <message>
        <source>delete it</source>
        <translation>löschen</translation>
    </message>
    <message>
        <source>replace with “%1”</source>
        <translation>durch „%1“ ersetzen</translation>
    </message>
    <message>
        <source>Find “%1”, %2, %3, at most %4 in each file.</source>
        <translation>„%1“ finden, %2, %3, höchstens %4 in jeder Datei.</translation>
    </message>
    <message>
        <source>case must match</source>
        <translation>Groß/klein beachtet</translation>
    </message>
    <message>
        <source>case ignored</source>
        <translation>Groß/klein egal</translation>
    </message>
    <message>
        <source>The preview could not be started: the system has no resources for another thread.</source>
        <translation>Die Vorschau konnte nicht gestartet werden: dem System fehlen Ressourcen für einen weiteren Thread.</translation>
    </message>
    <message numerus="yes">
        <source>Reading %Ln entries...</source>
        <translation>
            <numerusform>%Ln Eintrag wird gelesen...</numerusform>
            <numerusform>%Ln Einträge werden gelesen...</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Read %1 of %Ln entries...</source>
        <translation>
            <numerusform>%1 von %Ln Eintrag gelesen...</numerusform>
            <numerusform>%1 von %Ln Einträgen gelesen...</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Reading entry %1 of %Ln (%2%)...</source>
        <translation>
            <numerusform>Eintrag %1 von %Ln wird gelesen (%2%)...</numerusform>
            <numerusform>Eintrag %1 von %Ln wird gelesen (%2%)...</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Stopped after %1 of %Ln entries.</source>
        <translation>
            <numerusform>Angehalten nach %1 von %Ln Eintrag.</numerusform>
            <numerusform>Angehalten nach %1 von %Ln Einträgen.</numerusform>
        </translation>
    </message>
    <message>
        <source>The list is empty.</source>
        <translation>Die Liste ist leer.</translation>
    </message>
    <message numerus="yes">
        <source>All %Ln entries read; nothing has been written.</source>
        <translation>
            <numerusform>%Ln Eintrag gelesen; nichts wurde geschrieben.</numerusform>
            <numerusform>Alle %Ln Einträge gelesen; nichts wurde geschrieben.</numerusform>
        </translation>
    </message>
    <message>
        <source>Select a file to see its changes.</source>
        <translation>Eine Datei auswählen, um ihre Änderungen zu sehen.</translation>
    </message>
    <message>
        <source>No changes in %1.</source>
        <translation>Keine Änderungen in %1.</translation>
    </message>
    <message numerus="yes">
        <source>The first %1 of %Ln changes in %2:</source>
        <translation>
            <numerusform>Die erste %1 von %Ln Änderung in %2:</numerusform>
            <numerusform>Die ersten %1 von %Ln Änderungen in %2:</numerusform>
        </translation>
    </message>
    <message>
        <source>Changes in %1:</source>
        <translation>Änderungen in %1:</translation>
    </message>
    <message numerus="yes">
        <source>The %Ln checked files were handed to the run.</source>
        <translation>
            <numerusform>Die %Ln angekreuzte Datei wurde dem Lauf übergeben.</numerusform>
            <numerusform>Die %Ln angekreuzten Dateien wurden dem Lauf übergeben.</numerusform>
        </translation>
    </message>
    <message>
        <source>The checked files were handed to the run. Preview Again shows the files as they are now.</source>
        <translation>Die angekreuzten Dateien wurden dem Lauf übergeben. „Neue Vorschau“ zeigt die Dateien, wie sie jetzt sind.</translation>
    </message>
    <message numerus="yes">
        <source>%Ln files</source>
        <translation>
            <numerusform>%Ln Datei</numerusform>
            <numerusform>%Ln Dateien</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln replacements</source>
        <translation>
            <numerusform>%Ln Ersetzung</numerusform>
            <numerusform>%Ln Ersetzungen</numerusform>
        </translation>
    </message>
    <message>
        <source>Nothing to change.</source>
        <translation>Nichts zu ändern.</translation>
    </message>
    <message>
        <source>%1 in %2 to change; checked: %3, %4.</source>
        <translation>%1 in %2 zu ändern; angekreuzt: %3, %4.</translation>
    </message>
    <message>
        <source>Not changed: %1</source>
        <translation>Nicht geändert: %1</translation>
    </message>
    <message>
        <source>, of which %1 cannot be changed</source>
        <translation>, davon %1 nicht änderbar</translation>
    </message>
    <message>
        <source>Not every change is listed (the list keeps the first %1); the counts are exact.</source>
        <translation>Nicht jede Änderung ist aufgeführt (die Liste behält die ersten %1); die Zahlen sind genau.</translation>
    </message>
    <message>
        <source>, line ends in any style</source>
        <translation>, Zeilenenden jeder Art</translation>
    </message>
    <message>
        <source>&amp;Replace Checked</source>
        <translation>Angekreuzte &amp;ersetzen</translation>
    </message>
    <message>
        <source>Replace exactly the checked matches</source>
        <translation>Genau die angekreuzten Treffer ersetzen</translation>
    </message>
    <message>
        <source>Save as &amp;Patch…</source>
        <translation>Als Patc&amp;h speichern…</translation>
    </message>
    <message>
        <source>Write the checked changes to a file as a unified diff</source>
        <translation>Die angekreuzten Änderungen als Unified Diff in eine Datei schreiben</translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>Show only files or lines containing…</source>
        <translation>Nur Dateien oder Zeilen zeigen, die Folgendes enthalten…</translation>
    </message>
    <message>
        <source>&amp;Open in Editor</source>
        <translation>Im &amp;Editor öffnen</translation>
    </message>
    <message>
        <source>Check Every Match on This &amp;Line</source>
        <translation>Alle Treffer in dieser &amp;Zeile ankreuzen</translation>
    </message>
    <message>
        <source>Uncheck Every Match on This L&amp;ine</source>
        <translation>Alle Treffer in dieser Zeile a&amp;bwählen</translation>
    </message>
    <message>
        <source>Check Every Match in This &amp;File</source>
        <translation>Alle Treffer in dieser &amp;Datei ankreuzen</translation>
    </message>
    <message>
        <source>Uncheck Every Match in This Fil&amp;e</source>
        <translation>Alle Treffer in dieser Datei abwäh&amp;len</translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation>&amp;Kopieren</translation>
    </message>
    <message numerus="yes">
        <source>Replace by %n rules, each with its own modes, at most %1 in each file.</source>
        <translation>
            <numerusform>Ersetzen nach %n Regel mit ihren eigenen Modi, höchstens %1 in jeder Datei.</numerusform>
            <numerusform>Ersetzen nach %n Regeln, jede mit ihren eigenen Modi, höchstens %1 in jeder Datei.</numerusform>
        </translation>
    </message>
    <message>
        <source>This preview is out of date: files were replaced or restored since it was made, so it replaces nothing. Preview Again shows the files as they are now.</source>
        <translation>Diese Vorschau ist veraltet: seit sie erstellt wurde, wurden Dateien ersetzt oder wiederhergestellt, daher ersetzt sie nichts. „Neue Vorschau“ zeigt die Dateien, wie sie jetzt sind.</translation>
    </message>
    <message>
        <source>Open in Editor – Tressel</source>
        <translation>Im Editor öffnen – Tressel</translation>
    </message>
    <message>
        <source>%1:%2:%3: %4 → %5</source>
        <translation>%1:%2:%3: %4 → %5</translation>
    </message>
    <message>
        <source>Save as Patch – Tressel</source>
        <translation>Als Patch speichern – Tressel</translation>
    </message>
    <message>
        <source>Patches (*.patch *.diff);;All files (*)</source>
        <translation>Patches (*.patch *.diff);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>The patch could not be written to %1: %2.</source>
        <translation>Der Patch konnte nicht nach %1 geschrieben werden: %2.</translation>
    </message>
    <message>
        <source>Replace Checked – Tressel</source>
        <translation>Angehakte ersetzen – Tressel</translation>
    </message>
    <message>
        <source>Not every change in %1 is listed, so a change that is not listed cannot be left out or kept: check all of its changes to replace them all, or uncheck the file.</source>
        <translation>Nicht jede Änderung in %1 ist aufgeführt, daher kann eine nicht aufgeführte Änderung weder ausgelassen noch behalten werden: alle ihre Änderungen anhaken, um sie alle zu ersetzen, oder den Haken der Datei entfernen.</translation>
    </message>
</context>
<context>
    <name>Refusal</name>
    <message>
        <source>Type the text to find in the Find field.</source>
        <translation>Den zu suchenden Text in das Feld „Finden“ eingeben.</translation>
    </message>
    <message>
        <source>Type the number of matching items to replace in each file, a number of 1 or more such as 99.</source>
        <translation>Die Zahl der zu ersetzenden Treffer je Datei eingeben, eine Zahl ab 1, etwa 99.</translation>
    </message>
    <message>
        <source>The number of matching items to replace in each file must be a number of 1 or more, such as 99 (it is &quot;%1&quot;).</source>
        <translation>Die Zahl der zu ersetzenden Treffer je Datei muss eine Zahl ab 1 sein, etwa 99 (sie ist &quot;%1&quot;).</translation>
    </message>
    <message>
        <source>The number of matching items to replace in each file must be 1 or more (it is &quot;%1&quot;).</source>
        <translation>Die Zahl der zu ersetzenden Treffer je Datei muss mindestens 1 sein (sie ist &quot;%1&quot;).</translation>
    </message>
    <message>
        <source>The replacement has a &quot;$&quot; that is not followed by a group number, {name} or another &quot;$&quot; (type $$ for a dollar sign).</source>
        <translation>Der Ersatz enthält ein &quot;$&quot;, auf das keine Gruppennummer, kein {Name} und kein weiteres &quot;$&quot; folgt ($$ ergibt ein Dollarzeichen).</translation>
    </message>
    <message>
        <source>The replacement refers to group %1, but the regular expression has no groups.</source>
        <translation>Der Ersatz verweist auf Gruppe %1, aber der reguläre Ausdruck hat keine Gruppen.</translation>
    </message>
    <message numerus="yes">
        <source>The replacement refers to group %1, but the regular expression has only %2 groups.</source>
        <translation>
            <numerusform>Der Ersatz verweist auf Gruppe %1, aber der reguläre Ausdruck hat nur %2 Gruppe.</numerusform>
            <numerusform>Der Ersatz verweist auf Gruppe %1, aber der reguläre Ausdruck hat nur %2 Gruppen.</numerusform>
        </translation>
    </message>
    <message>
        <source>The replacement refers to group %1, but groups are numbered from 1 to 99.</source>
        <translation>Der Ersatz verweist auf Gruppe %1, aber Gruppen sind von 1 bis 99 nummeriert.</translation>
    </message>
    <message>
        <source>The replacement refers to a group named &quot;%1&quot;, which the regular expression does not have.</source>
        <translation>Der Ersatz verweist auf eine Gruppe namens &quot;%1&quot;, die der reguläre Ausdruck nicht hat.</translation>
    </message>
    <message>
        <source>The replacement has &quot;%1&quot;, which is not an escape: use \U, \L, \E, \u or \l to change case, or \\ for a backslash.</source>
        <translation>Der Ersatz enthält &quot;%1&quot;, das keine Escape-Folge ist: \U, \L, \E, \u oder \l ändern die Schreibung, \\ ergibt einen Backslash.</translation>
    </message>
    <message>
        <source>The regular expression in the Find field is not valid: %1.</source>
        <translation>Der reguläre Ausdruck im Feld „Finden“ ist ungültig: %1.</translation>
    </message>
    <message>
        <source>For files without a byte-order mark, say which byte order &quot;%1&quot; has: UTF-16LE or UTF-16BE, UTF-32LE or UTF-32BE.</source>
        <translation>Für Dateien ohne Byte-Order-Mark angeben, welche Byte-Reihenfolge &quot;%1&quot; hat: UTF-16LE oder UTF-16BE, UTF-32LE oder UTF-32BE.</translation>
    </message>
    <message>
        <source>There is no encoding named &quot;%1&quot;; use a name such as UTF-8, windows-1252 or KOI8-R.</source>
        <translation>Es gibt keine Kodierung namens &quot;%1&quot;; einen Namen wie UTF-8, windows-1252 oder KOI8-R verwenden.</translation>
    </message>
    <message>
        <source>The encoding &quot;%1&quot; uses several bytes for one character, which Tressel does not search in; choose UTF-8, UTF-16 or an 8-bit encoding.</source>
        <translation>Die Kodierung &quot;%1&quot; verwendet mehrere Bytes für ein Zeichen, darin sucht Tressel nicht; UTF-8, UTF-16 oder eine 8-Bit-Kodierung wählen.</translation>
    </message>
    <message>
        <source>There is not enough memory to prepare the encoding &quot;%1&quot;.</source>
        <translation>Der Speicher reicht nicht, um die Kodierung &quot;%1&quot; vorzubereiten.</translation>
    </message>
    <message>
        <source>The files to replace in no longer match the preview; preview them again.</source>
        <translation>Die Dateien, in denen ersetzt werden soll, passen nicht mehr zur Vorschau; erneut eine Vorschau erstellen.</translation>
    </message>
    <message>
        <source>The regular expression in the Find field uses %1, which the RE2 engine cannot run; the PCRE2 engine accepts it (Search → Regular Expression Engine).</source>
        <translation>Der reguläre Ausdruck im Feld „Finden“ verwendet %1, was die Engine RE2 nicht ausführen kann; die Engine PCRE2 nimmt es an (Suchen → Engine für reguläre Ausdrücke).</translation>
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
        <translation>
            <numerusform>%1 Ersetzung</numerusform>
            <numerusform>%1 Ersetzungen</numerusform>
        </translation>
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
        <translation>„%1“ → „%2“, %3, jeder Treffer in jeder Datei</translation>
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
        <translation>„%1“ → „%2“, %3, die ersten %4 in jeder Datei</translation>
    </message>
    <message>
        <source>, started %1</source>
        <translation>, gestartet %1</translation>
    </message>
    <message>
        <source>%1 rewritten (%2)</source>
        <translation>%1 neu geschrieben (%2)</translation>
    </message>
    <message numerus="yes">
        <source>%1 replacements</source>
        <translation>
            <numerusform>%1 Ersetzung</numerusform>
            <numerusform>%1 Ersetzungen</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 no match</source>
        <translation>
            <numerusform>%1 ohne Treffer</numerusform>
            <numerusform>%1 ohne Treffer</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 failed</source>
        <translation>
            <numerusform>%1 fehlgeschlagen</numerusform>
            <numerusform>%1 fehlgeschlagen</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 same file as an earlier entry</source>
        <translation>
            <numerusform>%1 dieselbe Datei wie ein früherer Eintrag</numerusform>
            <numerusform>%1 dieselbe Datei wie frühere Einträge</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 not processed (stopped)</source>
        <translation>
            <numerusform>%1 nicht bearbeitet (angehalten)</numerusform>
            <numerusform>%1 nicht bearbeitet (angehalten)</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 listed: %2.</source>
        <translation>%1 in der Liste: %2.</translation>
    </message>
    <message numerus="yes">
        <source>%1 files</source>
        <translation>
            <numerusform>%1 Datei</numerusform>
            <numerusform>%1 Dateien</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 rewritten files cannot be undone.</source>
        <translation>
            <numerusform>%1 neu geschriebene Datei kann nicht rückgängig gemacht werden.</numerusform>
            <numerusform>%1 neu geschriebene Dateien können nicht rückgängig gemacht werden.</numerusform>
        </translation>
    </message>
    <message>
        <source>Undo Results – Tressel</source>
        <translation>Ergebnis des Rückgängigmachens – Tressel</translation>
    </message>
    <message>
        <source>%1 restored</source>
        <translation>%1 wiederhergestellt</translation>
    </message>
    <message numerus="yes">
        <source>%1 left as they are</source>
        <translation>
            <numerusform>%1 blieb, wie sie ist</numerusform>
            <numerusform>%1 blieben, wie sie sind</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 rewritten by the run: %2.</source>
        <translation>%1 vom Lauf neu geschrieben: %2.</translation>
    </message>
    <message>
        <source>The run stays in the undo history, partly undone, with the old content of the files left, so that it can be finished later.</source>
        <translation>Der Lauf bleibt teilweise rückgängig gemacht im Rückgängig-Verlauf, mit dem alten Inhalt der übrigen Dateien, damit er später abgeschlossen werden kann.</translation>
    </message>
    <message>
        <source>The run stays in the undo history: %1.</source>
        <translation>Der Lauf bleibt im Rückgängig-Verlauf: %1.</translation>
    </message>
    <message>
        <source>The run stays in the undo history, so that it can be undone again.</source>
        <translation>Der Lauf bleibt im Rückgängig-Verlauf, damit er erneut rückgängig gemacht werden kann.</translation>
    </message>
    <message>
        <source>Lines replaced in the selected file</source>
        <translation>Ersetzte Zeilen in der ausgewählten Datei</translation>
    </message>
    <message>
        <source>Line:Column</source>
        <translation>Zeile:Spalte</translation>
    </message>
    <message>
        <source>Divider between the files and their replaced lines</source>
        <translation>Trennlinie zwischen den Dateien und ihren ersetzten Zeilen</translation>
    </message>
    <message>
        <source>“%1” → “%2”</source>
        <translation>„%1“ → „%2“</translation>
    </message>
    <message numerus="yes">
        <source>%n rules, the first %1, every match in each file</source>
        <translation>
            <numerusform>%n Regel, die erste %1, jeder Treffer in jeder Datei</numerusform>
            <numerusform>%n Regeln, die erste %1, jeder Treffer in jeder Datei</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n rules, the first %1, the first %2 in each file</source>
        <translation>
            <numerusform>%n Regel, die erste %1, die ersten %2 in jeder Datei</numerusform>
            <numerusform>%n Regeln, die erste %1, die ersten %2 in jeder Datei</numerusform>
        </translation>
    </message>
    <message>
        <source>Select a rewritten file to see the lines replaced in it.</source>
        <translation>Eine neu geschriebene Datei auswählen, um die darin ersetzten Zeilen zu sehen.</translation>
    </message>
    <message>
        <source>Nothing was replaced in %1.</source>
        <translation>In %1 wurde nichts ersetzt.</translation>
    </message>
    <message>
        <source>Lines replaced in %1:</source>
        <translation>Ersetzte Zeilen in %1:</translation>
    </message>
    <message>
        <source>The lines replaced in %1 are not listed: the account lists the first %2 lines of the run.</source>
        <translation>Die in %1 ersetzten Zeilen sind nicht aufgeführt: der Bericht führt die ersten %2 Zeilen des Laufs auf.</translation>
    </message>
    <message>
        <source>The first %1 of the %2 lines replaced in %3 (the account lists at most %4 in each file and %5 in all):</source>
        <translation>Die ersten %1 der %2 in %3 ersetzten Zeilen (der Bericht führt höchstens %4 je Datei und %5 insgesamt auf):</translation>
    </message>
    <message>
        <source>The lines this run replaced were not kept; it reports its counts only.</source>
        <translation>Die von diesem Lauf ersetzten Zeilen wurden nicht aufbewahrt; er meldet nur seine Zahlen.</translation>
    </message>
</context>
<context>
    <name>RulesModel</name>
    <message>
        <source>Type the text to find.</source>
        <translation>Den zu suchenden Text eingeben.</translation>
    </message>
    <message>
        <source>Preserve Case works with the case ignored: turn Match Case off first.</source>
        <translation>„Schreibung übernehmen“ setzt voraus, dass Groß/klein nicht beachtet wird: erst „Groß/klein beachten“ ausschalten.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>On</source>
        <translation>An</translation>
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
        <source>Match Case</source>
        <translation>Groß/klein</translation>
    </message>
    <message>
        <source>Whole Words</source>
        <translation>Ganze Wörter</translation>
    </message>
    <message>
        <source>Preserve Case</source>
        <translation>Schreibung übernehmen</translation>
    </message>
    <message>
        <source>Regular Expression</source>
        <translation>Regulärer Ausdruck</translation>
    </message>
    <message>
        <source>Check</source>
        <translation>Prüfung</translation>
    </message>
</context>
<context>
    <name>RulesWindow</name>
    <message>
        <source>Rules – Tressel</source>
        <translation>Regeln – Tressel</translation>
    </message>
    <message>
        <source>While the list holds an enabled rule, Find and Replace and Preview run its rules in one pass over each file: where several rules match, the leftmost match wins, and at one place the rule listed first; a replacement is never searched again.</source>
        <translation>Solange die Liste eine eingeschaltete Regel hat, wenden „Suchen und ersetzen“ und die Vorschau ihre Regeln in einem Durchgang auf jede Datei an: wo mehrere Regeln passen, gewinnt der Treffer ganz links und an derselben Stelle die zuerst aufgeführte Regel; ein Ersatz wird nie erneut durchsucht.</translation>
    </message>
    <message>
        <source>Rules</source>
        <translation>Regeln</translation>
    </message>
    <message>
        <source>&amp;Add</source>
        <translation>&amp;Hinzufügen</translation>
    </message>
    <message>
        <source>&amp;Remove</source>
        <translation>&amp;Entfernen</translation>
    </message>
    <message>
        <source>Move &amp;Up</source>
        <translation>Nach &amp;oben</translation>
    </message>
    <message>
        <source>Move &amp;Down</source>
        <translation>Nach &amp;unten</translation>
    </message>
    <message>
        <source>&amp;Import…</source>
        <translation>&amp;Importieren…</translation>
    </message>
    <message>
        <source>&amp;Export…</source>
        <translation>E&amp;xportieren…</translation>
    </message>
    <message>
        <source>C&amp;lear All</source>
        <translation>&amp;Alle löschen</translation>
    </message>
    <message>
        <source>Remove every rule: Find and Replace uses the main window&apos;s fields again.</source>
        <translation>Alle Regeln entfernen: „Suchen und ersetzen“ verwendet wieder die Felder des Hauptfensters.</translation>
    </message>
    <message>
        <source>Cl&amp;ose</source>
        <translation>S&amp;chließen</translation>
    </message>
    <message>
        <source>Import Rules – Tressel</source>
        <translation>Regeln importieren – Tressel</translation>
    </message>
    <message>
        <source>Rules files (*.tsv *.txt *.rules);;All files (*)</source>
        <translation>Regeldateien (*.tsv *.txt *.rules);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Export Rules – Tressel</source>
        <translation>Regeln exportieren – Tressel</translation>
    </message>
    <message>
        <source>The rules in %1 could not be read: %2</source>
        <translation>Die Regeln in %1 konnten nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>No rule was imported from %1: %2</source>
        <translation>Aus %1 wurde keine Regel importiert: %2</translation>
    </message>
    <message>
        <source>%1 holds no rule: each rule is a line FIND, a tab, REPLACEMENT and, optionally, a tab and its flags (i, w, p, r).</source>
        <translation>%1 enthält keine Regel: jede Regel ist eine Zeile SUCHTEXT, ein Tabulator, ERSATZ und wahlweise ein Tabulator und ihre Schalter (i, w, p, r).</translation>
    </message>
    <message>
        <source>The rules could not be written to %1: %2</source>
        <translation>Die Regeln konnten nicht nach %1 geschrieben werden: %2</translation>
    </message>
    <message>
        <source>No rules: Find and Replace uses the main window&apos;s Find and Replace fields.</source>
        <translation>Keine Regeln: „Suchen und ersetzen“ verwendet die Felder „Finden“ und „Ersetzen“ des Hauptfensters.</translation>
    </message>
    <message>
        <source>Every rule is switched off: Find and Replace uses the main window&apos;s fields.</source>
        <translation>Jede Regel ist ausgeschaltet: „Suchen und ersetzen“ verwendet die Felder des Hauptfensters.</translation>
    </message>
    <message numerus="yes">
        <source>Find and Replace runs %n rules.</source>
        <translation>
            <numerusform>„Suchen und ersetzen“ wendet %n Regel an.</numerusform>
            <numerusform>„Suchen und ersetzen“ wendet %n Regeln an.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n rules would be refused; the first is in row %1: %2</source>
        <translation>
            <numerusform>%n Regel würde abgelehnt; sie steht in Zeile %1: %2</numerusform>
            <numerusform>%n Regeln würden abgelehnt; die erste steht in Zeile %1: %2</numerusform>
        </translation>
    </message>
    <message>
        <source>Tressel</source>
        <translation>Tressel</translation>
    </message>
</context>
<context>
    <name>RunController</name>
    <message>
        <source>Undoing…</source>
        <translation>Wird rückgängig gemacht…</translation>
    </message>
    <message>
        <source>Redoing…</source>
        <translation>Wird wiederholt…</translation>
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
        <translation>
            <numerusform>Angehalten: %1 von %2 Datei fertig</numerusform>
            <numerusform>Angehalten: %1 von %2 Dateien fertig</numerusform>
        </translation>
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
        <translation>
            <numerusform>Fertig: %1 von %2 Datei fehlgeschlagen</numerusform>
            <numerusform>Fertig: %1 von %2 Dateien fehlgeschlagen</numerusform>
        </translation>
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
        <translation>
            <numerusform>Rückgängig: %1 von %2 Datei wiederhergestellt</numerusform>
            <numerusform>Rückgängig: %1 von %2 Dateien wiederhergestellt</numerusform>
        </translation>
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
        <translation>Der Rückgängig-Verlauf kann nicht gelesen werden: %1</translation>
    </message>
    <message>
        <source>There is no run to undo.</source>
        <translation>Es gibt keinen Lauf zum Rückgängigmachen.</translation>
    </message>
    <message>
        <source>The last run cannot be undone: %1</source>
        <translation>Der letzte Lauf kann nicht rückgängig gemacht werden: %1</translation>
    </message>
    <message>
        <source>“%1” → “%2”</source>
        <translation>„%1“ → „%2“</translation>
    </message>
    <message>
        <source>Tressel</source>
        <translation>Tressel</translation>
    </message>
    <message>
        <source>Undo the last run, %1 in %2, from %3?</source>
        <translation>Den letzten Lauf, %1 in %2, vom %3 rückgängig machen?</translation>
    </message>
    <message numerus="yes">
        <source>%1 files</source>
        <translation>
            <numerusform>%1 Datei</numerusform>
            <numerusform>%1 Dateien</numerusform>
        </translation>
    </message>
    <message>
        <source>Each file still exactly as the run left it gets its old content back; a file changed since is left as it is.</source>
        <translation>Jede Datei, die noch genau so ist, wie der Lauf sie hinterließ, erhält ihren alten Inhalt zurück; eine seither geänderte Datei bleibt, wie sie ist.</translation>
    </message>
    <message>
        <source>&amp;Undo Run</source>
        <translation>Lauf &amp;rückgängig machen</translation>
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
        <translation>Es wird kein Rückgängig-Journal geführt: weder XDG_STATE_HOME noch HOME nennt einen Ordner.</translation>
    </message>
    <message>
        <source>Tressel</source>
        <translation>Tressel</translation>
    </message>
    <message>
        <source>The undo history could not be deleted: %1</source>
        <translation>Der Rückgängig-Verlauf konnte nicht gelöscht werden: %1</translation>
    </message>
    <message>
        <source>The undo history cannot be read: %1</source>
        <translation>Der Rückgängig-Verlauf kann nicht gelesen werden: %1</translation>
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
        <translation>Teilweise rückgängig gemacht: die übrigen Dateien wurden seit dem Lauf geändert. Erneutes Rückgängigmachen stellt die wieder her, die wieder so sind, wie der Lauf sie hinterließ.</translation>
    </message>
    <message>
        <source>Undo the run “%1” → “%2” in %3, from %4?</source>
        <translation>Den Lauf „%1“ → „%2“ in %3 vom %4 rückgängig machen?</translation>
    </message>
    <message numerus="yes">
        <source>%1 files</source>
        <translation>
            <numerusform>%1 Datei</numerusform>
            <numerusform>%1 Dateien</numerusform>
        </translation>
    </message>
    <message>
        <source>Each file still exactly as the run left it gets its old content back; a file changed since is left as it is.</source>
        <translation>Jede Datei, die noch genau so ist, wie der Lauf sie hinterließ, erhält ihren alten Inhalt zurück; eine seither geänderte Datei bleibt, wie sie ist.</translation>
    </message>
    <message>
        <source>Later runs rewrote some of the same files (the newest: “%1” → “%2”, from %3). Those files are left as they are until the later runs are undone; the run then stays in the history, so that it can be finished.</source>
        <translation>Spätere Läufe haben einige derselben Dateien neu geschrieben (der neueste: „%1“ → „%2“, vom %3). Diese Dateien bleiben, wie sie sind, bis die späteren Läufe rückgängig gemacht sind; der Lauf bleibt dann im Verlauf, damit er abgeschlossen werden kann.</translation>
    </message>
    <message>
        <source>Undo the &amp;Later Run First</source>
        <translation>Erst den &amp;späteren Lauf rückgängig machen</translation>
    </message>
    <message>
        <source>Forget the undo history? None of the runs can be undone afterwards.</source>
        <translation>Den Rückgängig-Verlauf vergessen? Danach kann keiner der Läufe mehr rückgängig gemacht werden.</translation>
    </message>
    <message>
        <source>This deletes %1, with the old content of every file it keeps.</source>
        <translation>Das löscht %1 mit dem alten Inhalt aller darin aufbewahrten Dateien.</translation>
    </message>
    <message>
        <source>&amp;Forget History</source>
        <translation>Verlauf &amp;vergessen</translation>
    </message>
    <message numerus="yes">
        <source>%Ln rules</source>
        <translation>
            <numerusform>%Ln Regel</numerusform>
            <numerusform>%Ln Regeln</numerusform>
        </translation>
    </message>
    <message>
        <source>off, not applied</source>
        <translation>aus, nicht angewandt</translation>
    </message>
    <message numerus="yes">
        <source>Undo the run by %Ln rules in %1, from %2?</source>
        <translation>
            <numerusform>Den Lauf mit %Ln Regel in %1 vom %2 rückgängig machen?</numerusform>
            <numerusform>Den Lauf mit %Ln Regeln in %1 vom %2 rückgängig machen?</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>WindowSupport</name>
    <message>
        <source>Divider</source>
        <translation>Trennlinie</translation>
    </message>
    <message>
        <source>Select all</source>
        <translation>Alle auswählen</translation>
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
