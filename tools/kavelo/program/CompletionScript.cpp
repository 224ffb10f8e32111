/*
 * Writes the completion script for bash, zsh or fish from a CommandSpec tree. Each script starts
 * with two generated functions. A spec function cases on a command's path and sets that command's
 * tables. A value function cases on "PATH/OPTION" and sets a value's kind and its words. Fixed
 * shell text follows that walks the typed words through those functions and gathers candidates;
 * bash and zsh share that core and differ only in their entry function, while fish has its own.
 * Camera, format, bridge and control values are asked of the typed program through __complete,
 * with stdin closed and a five-second limit where timeout exists.
 */
#include "program/CompletionScript.h"

#include <utility>
#include <vector>

namespace kavelo {

namespace {

// The functions bash and zsh share: they walk the words before the cursor through the tables of
// _kavelo_spec and _kavelo_value, and gather what may stand at the cursor. Written in the part of
// the language both shells read alike (no array indexes: positional parameters instead). Names
// from kavelo are compared as text and never expanded.
constexpr const char* kShellCore = R"SH(
_kavelo_has()
{
    local wanted=$1 item
    shift
    for item in "$@"; do
        [[ $item == "$wanted" ]] && return 0
    done
    return 1
}

# _kavelo_nth N SLOT...: the Nth slot (from 0) into _kavelo_slot, the last one for any N past it.
_kavelo_nth()
{
    local n=$1
    shift
    _kavelo_slot=''
    (( $# == 0 )) && return
    (( n >= $# )) && n=$(( $# - 1 ))
    shift "$n"
    _kavelo_slot=$1
}

# _kavelo_walk WORD...: the words before the cursor, the program's first. Finds the command
# reached, the camera chosen, an option waiting for its value and the positional values given.
_kavelo_walk()
{
    local word rest=0
    _kavelo_program=$1
    _kavelo_path='' _kavelo_camera='' _kavelo_pending='' _kavelo_positional=0
    _kavelo_spec ''
    shift
    while (( $# > 0 )); do
        word=$1
        shift
        if (( rest )); then
            _kavelo_positional=$(( _kavelo_positional + 1 ))
        elif [[ $word == -- ]]; then
            rest=1
        elif [[ $word == --camera=* ]]; then
            _kavelo_camera=${word#*=}
        elif [[ $word == -* ]] && _kavelo_has "$word" "${_kavelo_valued[@]}"; then
            if (( $# == 0 )); then
                _kavelo_pending=$word
            else
                [[ $word == -c || $word == --camera ]] && _kavelo_camera=$1
                shift
            fi
        elif [[ $word == -c?* ]]; then
            _kavelo_camera=${word#-c}
        elif [[ $word == -* ]]; then
            :
        elif (( _kavelo_positional == 0 )) && _kavelo_has "$word" "${_kavelo_commands[@]}"; then
            _kavelo_path=${_kavelo_path:+$_kavelo_path }$word
            _kavelo_spec "$_kavelo_path"
        else
            _kavelo_positional=$(( _kavelo_positional + 1 ))
        fi
    done
    # A selector typed in quotes: the quotes are not part of it.
    _kavelo_camera=${_kavelo_camera#[\"\']}
    _kavelo_camera=${_kavelo_camera%[\"\']}
}

# _kavelo_ask WHAT [ARG...]: kavelo's own answer (one name a line), nothing on the terminal.
_kavelo_ask()
{
    if command -v timeout >/dev/null 2>&1; then
        timeout 5 "$_kavelo_program" __complete "$@" 2>/dev/null </dev/null
    else
        "$_kavelo_program" __complete "$@" 2>/dev/null </dev/null
    fi
}

# _kavelo_match PREFIX WORD...: the words that start with PREFIX, into _kavelo_found.
_kavelo_match()
{
    local prefix=$1 word
    shift
    for word in "$@"; do
        [[ $word == "$prefix"* ]] && _kavelo_found+=("$word")
    done
}

# _kavelo_match_lines PREFIX SUFFIX TEXT: each line of TEXT that starts with PREFIX, SUFFIX added
# (a line's description after a tab left out).
_kavelo_match_lines()
{
    local line
    while IFS= read -r line; do
        line=${line%%$'\t'*}
        [[ -n $line && $line == "$1"* ]] && _kavelo_found+=("$line$2")
    done <<<"$3"
}

# _kavelo_offer KIND PREFIX: what a value of KIND may be.
_kavelo_offer()
{
    _kavelo_value_prefix=$2
    case $1 in
    words) _kavelo_match "$2" "${_kavelo_words[@]}" ;;
    files) _kavelo_files=1 ;;
    camera) _kavelo_match_lines "$2" '' "$(_kavelo_ask cameras)" ;;
    formats)
        [[ -n $_kavelo_camera ]] && _kavelo_match_lines "$2" '' "$(_kavelo_ask formats -c "$_kavelo_camera")"
        ;;
    bridges) _kavelo_match_lines "$2" '' "$(_kavelo_ask bridges)" ;;
    control-names)
        [[ -n $_kavelo_camera ]] && _kavelo_match_names "$2" '' "$(_kavelo_ask controls -c "$_kavelo_camera")"
        ;;
    control-assignments)
        if [[ -n $_kavelo_camera && $2 != *=* ]]; then
            _kavelo_match_names "$2" '=' "$(_kavelo_ask controls -c "$_kavelo_camera")"
            _kavelo_nospace=1
        fi
        ;;
    esac
}

# _kavelo_candidates CURRENT: what may stand at the cursor, after _kavelo_walk.
_kavelo_candidates()
{
    local current=$1
    _kavelo_found=() _kavelo_nospace=0 _kavelo_files=0 _kavelo_value_prefix=$1
    if [[ -n $_kavelo_pending ]]; then
        _kavelo_value "$_kavelo_path" "$_kavelo_pending"
        _kavelo_offer "$_kavelo_kind" "$current"
    elif [[ $current == --*=* ]]; then
        _kavelo_value "$_kavelo_path" "${current%%=*}"
        _kavelo_offer "$_kavelo_kind" "${current#*=}"
    elif [[ $current == -* ]]; then
        _kavelo_match "$current" "${_kavelo_options[@]}"
    elif (( _kavelo_positional == 0 && ${#_kavelo_commands[@]} > 0 )); then
        _kavelo_match "$current" "${_kavelo_commands[@]}"
    else
        _kavelo_nth "$_kavelo_positional" "${_kavelo_positionals[@]}"
        _kavelo_value "$_kavelo_path" "$_kavelo_slot"
        _kavelo_offer "$_kavelo_kind" "$current"
    fi
}
)SH";

// COMP_WORDS splits '=' and ':' into words of their own, so the entry glues them back to their
// neighbours before the walk: "--codec" "=" "h264" becomes --codec=h264, and a cursor just after
// "=" gives the current word "--codec=". File values go through compgen -f with the filenames
// option, so folders get a slash. A control assignment ending in '=' keeps the cursor on the word
// (nospace). nocasematch is set only around the name match, and only when it was off.
constexpr const char* kBashMain = R"SH(
# _kavelo_match_names PREFIX SUFFIX TEXT: as _kavelo_match_lines, whatever the case of PREFIX, as
# kavelo matches control names.
_kavelo_match_names()
{
    if shopt -q nocasematch; then
        _kavelo_match_lines "$@"
    else
        shopt -s nocasematch
        _kavelo_match_lines "$@"
        shopt -u nocasematch
    fi
}

_kavelo()
{
    local -a words=()
    local i word glue=0
    # COMP_WORDS has '=' and ':' as words of their own ("--codec" "=" "h264"): joined again.
    for (( i = 0; i <= COMP_CWORD; i++ )); do
        word=${COMP_WORDS[i]}
        if (( i > 0 )) && [[ $word == = || $word == : ]]; then
            words[${#words[@]}-1]+=$word
            glue=1
        elif (( glue )); then
            words[${#words[@]}-1]+=$word
            glue=0
        else
            words+=("$word")
        fi
    done
    local current=${words[${#words[@]}-1]}
    _kavelo_walk "${words[@]:0:${#words[@]}-1}"
    _kavelo_candidates "$current"
    COMPREPLY=()
    if (( _kavelo_files )); then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$_kavelo_value_prefix")
    else
        COMPREPLY=("${_kavelo_found[@]}")
        (( _kavelo_nospace )) && compopt -o nospace 2>/dev/null
    fi
    return 0
}

complete -F _kavelo kavelo
)SH";

// words and CURRENT are zsh's completion variables, counted from 1. The local options make
// unquoted parameters unsplit and arrays 1-based, so the shared core reads as in bash. For
// --opt=value, compset -P moves the part up to '=' into the prefix, so the candidates are the
// value alone. Commands and options are offered with their descriptions through _describe, other
// values bare. Loaded as the function _kavelo, the file calls it at once; sourced, it registers
// _kavelo through compdef.
constexpr const char* kZshMain = R"SH(
# _kavelo_match_names PREFIX SUFFIX TEXT: zsh's own matcher settings decide about case.
_kavelo_match_names()
{
    _kavelo_match_lines "$@"
}

_kavelo()
{
    setopt localoptions noshwordsplit noksharrays
    local current=${words[CURRENT]}
    _kavelo_walk "${(@)words[1,CURRENT-1]}"
    _kavelo_candidates "$current"
    [[ $current == --*=* ]] && compset -P '*='
    if (( _kavelo_files )); then
        _files
    elif [[ -z $_kavelo_pending && $current != -* && $_kavelo_positional == 0 && ${#_kavelo_commands[@]} -gt 0 ]]; then
        _describe -t commands 'kavelo command' _kavelo_command_texts
    elif [[ -z $_kavelo_pending && $current == -* && $current != --*=* ]]; then
        _describe -t options 'kavelo option' _kavelo_option_texts
    elif (( _kavelo_nospace )); then
        compadd -S '' -- "${_kavelo_found[@]}"
    else
        compadd -- "${_kavelo_found[@]}"
    fi
}

if [[ ${funcstack[1]} == _kavelo ]]; then
    _kavelo "$@"
else
    compdef _kavelo kavelo
fi
)SH";

// Fish repeats the walk of the bash and zsh core in its own language. commandline -opc gives the
// words before the cursor and -ct the word under it. Candidates are printed one a line,
// unfiltered, and fish matches them itself, so a word or file value after '--opt=' is printed with
// that prefix to match the whole word. Fish lists count from 1, so the slot is the positional
// count plus one, held at the last slot. complete -f keeps fish from adding files of its own.
constexpr const char* kFishMain = R"FISH(
function __kavelo_offer --argument-names kind prefix value
    switch $kind
        case words
            for word in $__kavelo_words
                echo $prefix$word
            end
        case files
            for path in (__fish_complete_path $value)
                echo $prefix$path
            end
        case camera
            __kavelo_ask cameras
        case formats
            test -n "$__kavelo_camera"; and __kavelo_ask formats -c $__kavelo_camera
        case bridges
            __kavelo_ask bridges
        case control-names
            test -n "$__kavelo_camera"; and __kavelo_ask controls -c $__kavelo_camera
        case control-assignments
            if test -n "$__kavelo_camera"; and not string match -q -- '*=*' $value
                for name in (__kavelo_ask controls -c $__kavelo_camera)
                    echo $name=
                end
            end
    end
end

function __kavelo_ask
    if command -q timeout
        timeout 5 $__kavelo_program __complete $argv 2>/dev/null </dev/null
    else
        $__kavelo_program __complete $argv 2>/dev/null </dev/null
    end
end

function __kavelo_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -g __kavelo_program $tokens[1]
    set -g __kavelo_camera ''
    set -l path ''
    set -l pending ''
    set -l positional 0
    set -l rest 0
    __kavelo_spec ''
    set -l i 2
    while test $i -le (count $tokens)
        set -l word $tokens[$i]
        set i (math $i + 1)
        if test $rest = 1
            set positional (math $positional + 1)
        else if test "$word" = --
            set rest 1
        else if string match -q -- '--camera=*' $word
            set __kavelo_camera (string replace -- '--camera=' '' $word)
        else if string match -q -- '-*' $word; and contains -- $word $__kavelo_valued
            if test $i -gt (count $tokens)
                set pending $word
            else
                contains -- $word -c --camera; and set __kavelo_camera $tokens[$i]
                set i (math $i + 1)
            end
        else if string match -q -- '-c?*' $word
            set __kavelo_camera (string sub -s 3 -- $word)
        else if string match -q -- '-*' $word
        else if test $positional = 0; and contains -- $word $__kavelo_commands
            set path (string trim -- "$path $word")
            __kavelo_spec $path
        else
            set positional (math $positional + 1)
        end
    end
    if test -n "$pending"
        __kavelo_value $path $pending
        __kavelo_offer $__kavelo_kind '' $current
    else if string match -q -- '--*=*' $current
        set -l option (string split -m 1 = -- $current)
        __kavelo_value $path $option[1]
        __kavelo_offer $__kavelo_kind $option[1]= $option[2]
    else if string match -q -- '-*' $current
        printf '%s\n' $__kavelo_option_texts
    else if test $positional = 0; and test (count $__kavelo_commands) -gt 0
        printf '%s\n' $__kavelo_command_texts
    else if test (count $__kavelo_positionals) -gt 0
        set -l n (math "min($positional + 1, "(count $__kavelo_positionals)")")
        __kavelo_value $path $__kavelo_positionals[$n]
        __kavelo_offer $__kavelo_kind '' $current
    end
end

complete -c kavelo -f -a '(__kavelo_complete)'
)FISH";

// The offer functions of both scripts switch on these names. None falls through to "none", which
// neither of them handles, so nothing is offered for it.
const char* KindWord(ValueKind kind)
{
    switch (kind) {
    case ValueKind::Words: return "words";
    case ValueKind::Files: return "files";
    case ValueKind::Camera: return "camera";
    case ValueKind::Formats: return "formats";
    case ValueKind::Bridges: return "bridges";
    case ValueKind::ControlNames: return "control-names";
    case ValueKind::ControlAssignments: return "control-assignments";
    case ValueKind::None: break;
    }
    return "none";
}

// `text` in single quotes for bash and zsh.
std::string ShQuote(const std::string& text)
{
    // Inside single quotes only the quote itself is special, so each ' closes the quote, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// `text` in single quotes for fish, where \ and ' are escaped inside them.
std::string FishQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

// "name1 name2 ..." each quoted by `quote`.
template <typename Quote>
std::string Joined(const std::vector<std::string>& words, Quote quote)
{
    // An empty list gives an empty string: the table is written as () in bash and zsh, and as a
    // bare set in fish, which empties the variable.
    std::string joined;
    for (const std::string& word : words)
        joined += (joined.empty() ? "" : " ") + quote(word);
    return joined;
}

// Only the commands directly below are listed; deeper commands come in their own table once the
// walk reaches them.
std::vector<std::string> CommandNames(const CommandSpec& command)
{
    std::vector<std::string> names;
    for (const CommandSpec& sub : command.commands)
        names.push_back(sub.name);
    return names;
}

// Each option contributes every spelling, short and long. With valuedOnly, only options taking a
// value count; the walk uses those to skip the word that follows them.
std::vector<std::string> OptionNames(const CommandSpec& command, bool valuedOnly)
{
    std::vector<std::string> names;
    for (const OptionSpec& option : command.options) {
        if (valuedOnly && !option.takesValue)
            continue;
        names.insert(names.end(), option.names.begin(), option.names.end());
    }
    return names;
}

// "#0", "#1", ...: the positional values' names in _kavelo_value's table.
std::string Slot(size_t index)
{
    // Option spellings all begin with '-', so a slot name never matches an option's in the value
    // function's case.
    return "#" + std::to_string(index);
}

// The walk maps the Nth positional typed to slot N, and any positional past the last slot to the
// last one.
std::vector<std::string> PositionalSlots(const CommandSpec& command)
{
    std::vector<std::string> slots;
    for (size_t i = 0; i < command.positionals.size(); ++i)
        slots.push_back(Slot(i));
    return slots;
}

// Every option's and positional's name ("#0") at `command` whose value a shell can offer.
std::vector<std::pair<std::vector<std::string>, const ValueSpec*>> OfferedValues(const CommandSpec& command)
{
    // Values of kind None are left out, so the value function's default (kind none, no words)
    // answers for them. All spellings of an option share one entry.
    std::vector<std::pair<std::vector<std::string>, const ValueSpec*>> values;
    for (const OptionSpec& option : command.options)
        if (option.takesValue && option.value.kind != ValueKind::None)
            values.emplace_back(option.names, &option.value);
    for (size_t i = 0; i < command.positionals.size(); ++i)
        if (command.positionals[i].kind != ValueKind::None)
            values.emplace_back(std::vector<std::string>{Slot(i)}, &command.positionals[i]);
    return values;
}

// "name<separator>description" of each command below `command` (`options`: of each of its
// options' spellings), as zsh's _describe (':', escaped in the name) and fish (a tab) read them.
std::vector<std::string> Described(const CommandSpec& command, bool options, char separator)
{
    // Commands and options are first reduced to (name, description) pairs, so the escaping below
    // serves both.
    std::vector<std::pair<std::string, std::string>> pairs;
    if (options) {
        for (const OptionSpec& option : command.options)
            for (const std::string& name : option.names)
                pairs.emplace_back(name, option.description);
    } else {
        for (const CommandSpec& sub : command.commands)
            pairs.emplace_back(sub.name, sub.description);
    }
    std::vector<std::string> texts;
    for (const auto& [name, description] : pairs) {
        std::string escaped;
        // Only the separator is escaped, and only in the name: with ':' a name a:b becomes
        // a\:b:TEXT, which _describe splits at the first unescaped colon, so colons in the
        // description stay.
        for (char c : name)
            escaped += c == separator ? std::string("\\") + c : std::string(1, c);
        texts.push_back(escaped + separator + description);
    }
    return texts;
}

// The tables of one command the scripts walk by: each variable's name (after the scripts' own
// prefix) and its words.
std::vector<std::pair<std::string, std::vector<std::string>>> SpecTables(const CommandSpec& command, char separator)
{
    // Every command gets the same six tables, so each arm of the spec function sets all of them
    // and none keeps a value from the command before. The described forms are read only by zsh's
    // _describe and by fish; bash uses the plain ones.
    return {{"commands", CommandNames(command)},
            {"command_texts", Described(command, false, separator)},
            {"options", OptionNames(command, false)},
            {"option_texts", Described(command, true, separator)},
            {"valued", OptionNames(command, true)},
            {"positionals", PositionalSlots(command)}};
}

// _kavelo_spec PATH of bash and zsh: the tables of the command at PATH.
std::string ShSpec(const CommandSpec& root)
{
    // The program's path is empty, so its arm is '' and the walk's first call, _kavelo_spec '',
    // sets the program's tables. The walk joins command words with single spaces, as CommandOf
    // does, so typing controls save meets the arm 'controls save'.
    std::string text = "\n# _kavelo_spec PATH: the commands, options, options taking a value and positional values of\n"
                       "# the command at PATH.\n_kavelo_spec()\n{\n    case $1 in\n";
    for (const CommandSpec* command : CommandTree::Flatten(root)) {
        text += "    " + ShQuote(command->path) + ")\n";
        // The shared core reads the variables by the names built here (_kavelo_commands,
        // _kavelo_valued and so on), so a renamed table must change there too.
        for (const auto& [name, words] : SpecTables(*command, ':'))
            text += "        _kavelo_" + name + "=(" + Joined(words, ShQuote) + ")\n";
        text += "        ;;\n";
    }
    return text + "    esac\n}\n";
}

// _kavelo_value PATH OPTION of bash and zsh: what the option's value may be.
std::string ShValue(const CommandSpec& root)
{
    // Each arm's patterns are PATH/NAME, the spellings of one option joined by '|': spellings -c
    // and --camera at the program give '/-c'|'/--camera'. Quoted patterns match literally. A pair
    // matching no arm keeps the kind none and the empty words set before the case.
    std::string text = "\n# _kavelo_value PATH OPTION: the kind of the option's value (#0, #1: the positional values'), and its words when it takes one of a set.\n"
                       "_kavelo_value()\n{\n    _kavelo_kind=none\n    _kavelo_words=()\n    case \"$1/$2\" in\n";
    for (const CommandSpec* command : CommandTree::Flatten(root)) {
        for (const auto& [names, value] : OfferedValues(*command)) {
            std::string patterns;
            for (const std::string& name : names)
                patterns += (patterns.empty() ? "" : "|") + ShQuote(command->path + "/" + name);
            text += "    " + patterns + ")\n        _kavelo_kind=" + KindWord(value->kind) +
                    "\n        _kavelo_words=(" + Joined(value->words, ShQuote) + ")\n        ;;\n";
        }
    }
    return text + "    esac\n}\n";
}

std::string FishSpec(const CommandSpec& root)
{
    // Fish's case ends at the next case, so no terminator is written. Tables are set with set -g
    // so the walk, a separate function, reads them. The described forms are joined with a tab,
    // which fish reads as the start of a description.
    std::string text = "\n# __kavelo_spec PATH: the commands, options, options taking a value and positional values of\n"
                       "# the command at PATH.\nfunction __kavelo_spec\n    switch \"$argv[1]\"\n";
    for (const CommandSpec* command : CommandTree::Flatten(root)) {
        text += "        case " + FishQuote(command->path) + "\n";
        for (const auto& [name, words] : SpecTables(*command, '\t'))
            text += "            set -g __kavelo_" + name + " " + Joined(words, FishQuote) + "\n";
    }
    return text + "    end\nend\n";
}

std::string FishValue(const CommandSpec& root)
{
    // A fish case takes several patterns on one line, so the spellings of an option are listed
    // after one case rather than joined with '|'.
    std::string text = "\n# __kavelo_value PATH OPTION: the kind of the option's value (#0, #1: the positional values'), and its words when it takes one of a set.\n"
                       "function __kavelo_value\n    set -g __kavelo_kind none\n    set -g __kavelo_words\n"
                       "    switch \"$argv[1]/$argv[2]\"\n";
    for (const CommandSpec* command : CommandTree::Flatten(root)) {
        for (const auto& [names, value] : OfferedValues(*command)) {
            std::vector<std::string> patterns;
            for (const std::string& name : names)
                patterns.push_back(command->path + "/" + name);
            text += "        case " + Joined(patterns, FishQuote) + "\n            set -g __kavelo_kind " +
                    KindWord(value->kind) + "\n            set -g __kavelo_words " + Joined(value->words, FishQuote) +
                    "\n";
        }
    }
    return text + "    end\nend\n";
}

}  // namespace

// Names match exactly, so a path such as /bin/bash matches none; any other name yields an empty
// string.
std::string CompletionScript::For(const std::string& shell, const CommandSpec& root)
{
    if (shell == "bash")
        return Bash(root);
    if (shell == "zsh")
        return Zsh(root);
    if (shell == "fish")
        return Fish(root);
    return {};
}

std::string CompletionScript::Bash(const CommandSpec& root)
{
    return "# bash completion for kavelo, made by kavelo completion bash from its own commands.\n" + ShSpec(root) +
           ShValue(root) + kShellCore + kBashMain;
}

std::string CompletionScript::Zsh(const CommandSpec& root)
{
    // #compdef kavelo must be the first line: compinit reads it from files on zsh's function path
    // to bind the file to kavelo.
    return "#compdef kavelo\n# zsh completion for kavelo, made by kavelo completion zsh from its own commands.\n" +
           ShSpec(root) + ShValue(root) + kShellCore + kZshMain;
}

std::string CompletionScript::Fish(const CommandSpec& root)
{
    // Fish takes no shared core: kFishMain holds its whole walk and calls the __kavelo_spec and
    // __kavelo_value functions written before it.
    return "# fish completion for kavelo, made by kavelo completion fish from its own commands.\n" + FishSpec(root) +
           FishValue(root) + kFishMain;
}

}  // namespace kavelo
