# fish completion for tressel-batch

# The runs that can be taken back, newest first, each described by the rest of
# its line of --history (which reads only the journal's index).
function __tressel_batch_runs
    set -l program (commandline -opc)[1]
    $program --history --quiet 2>/dev/null | string replace -r '^(\S+)  ' '$1\t'
end

# The names of the saved presets, one a line.
function __tressel_batch_presets
    set -l program (commandline -opc)[1]
    $program --presets --quiet 2>/dev/null
end

complete -c tressel-batch -s i -l ignore-case -d 'Match letters regardless of case'
complete -c tressel-batch -s w -l word -d 'Match only on word edges'
complete -c tressel-batch -l preserve-case -d 'Give the replacement the case form of each match'
complete -c tressel-batch -l regex -d 'FIND is a regular expression'
complete -c tressel-batch -l any-line-end -d 'Line breaks match LF, CR LF or CR'
complete -c tressel-batch -l regex-engine -x -a 're2 pcre2' -d 'The regular-expression engine'
complete -c tressel-batch -s l -l limit -x -a 'all 1 10 99 100 1000' -d 'Most replacements in each file'
complete -c tressel-batch -l encoding -x -d 'Encoding of files without a byte-order mark'
complete -c tressel-batch -l find-file -r -F -d 'Take the find text from this file'
complete -c tressel-batch -l rules -r -F -d 'Apply the rules of this file in one pass'
complete -c tressel-batch -l replace-file -r -F -d 'Take the replacement from this file'
complete -c tressel-batch -l files-from -r -F -d 'Also take the files named in this list'
complete -c tressel-batch -s 0 -l null -d 'List names end with a NUL byte'
complete -c tressel-batch -l include -x -d 'In folders, take only files matching these patterns'
complete -c tressel-batch -l exclude -x -d 'In folders, leave out names matching these patterns'
complete -c tressel-batch -l hidden -d 'In folders, take hidden names too'
complete -c tressel-batch -l binary -d 'In folders, take files that look binary too'
complete -c tressel-batch -l git-ignored -d 'In folders, take files git ignores too'
complete -c tressel-batch -l preview -d 'Write nothing, show the replacements'
complete -c tressel-batch -l diff -d 'Write nothing, print the change as a unified diff'
complete -c tressel-batch -l apply -r -F -d 'Replace exactly the matches of this plan'
complete -c tressel-batch -l no-journal -d 'Keep no undo journal'
complete -c tressel-batch -l keep-times -d 'Give rewritten files their old times'
complete -c tressel-batch -s q -l quiet -d 'Print only failures and the summary'
complete -c tressel-batch -l json -d 'Print JSON objects, one per line'
# No -r: the value is optional and only ever attached (--color=never).
complete -c tressel-batch -l color -f -a 'auto always never' -d 'Colour the output'
complete -c tressel-batch -l progress -d 'Print the run progress five times a second'
complete -c tressel-batch -l history -d 'List the runs that can be taken back'
complete -c tressel-batch -l undo-last -d 'Take back the newest run'
complete -c tressel-batch -l redo-last -d 'Apply again the run most recently undone'
complete -c tressel-batch -l undo -x -a '(__tressel_batch_runs)' -d 'Take back this run'
complete -c tressel-batch -l preset -x -a '(__tressel_batch_presets)' -d 'Search as this saved preset says'
complete -c tressel-batch -l save-preset -x -a '(__tressel_batch_presets)' -d 'Save the search as this preset'
complete -c tressel-batch -l presets -d 'List the saved presets'
complete -c tressel-batch -s h -l help -d 'Show the help'
complete -c tressel-batch -s V -l version -d 'Show the version'
