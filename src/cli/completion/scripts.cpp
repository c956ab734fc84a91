/*
 * Holds the shell side of tab completion as raw string constants, with completion_script choosing
 * one by shell. Each script collects the words up to the cursor, passes them after "--" so that a
 * typed option is not read as one of "__complete" itself, and turns the printed lines into its
 * shell's own candidates. Each asks for its own output format, so a change to a format or to the
 * marker prefix has to be made both here and where those lines are printed. When a marker came
 * back, it is sent on first, followed by the same words, as NUL-terminated fields or, from
 * PowerShell, as a JSON array.
 */
#include "cli/completion/scripts.hpp"

namespace kavro::cli::completion {
namespace {

// Each script calls the program by the name it was invoked with, reads one candidate per
// line, hands a refresh marker line to a background "__complete --refresh-stdin" call and
// never lets a failure of the program reach the user's shell.

constexpr std::string_view kBash = R"script(# bash completion for kavro
# Load it with: eval "$(kavro completion bash)"

# Sets REPLY to $1 escaped for the quote the word opened ($2: ', " or nothing).
_kavro_escape() {
    local v=$1 head= rest
    case $2 in
        "'") REPLY="'${v//\'/\'\\\'\'}" ;;
        '"')
            v=${v//\\/\\\\}; v=${v//\"/\\\"}; v=${v//\$/\\\$}; v=${v//\`/\\\`}
            REPLY="\"$v" ;;
        *)
            rest=$v
            # A leading ~ or ~name stays bare so that the shell still expands it.
            if [[ $v == \~* ]]; then
                head=${v%%/*}
                rest=${v:${#head}}
            fi
            if [[ -n $rest ]]; then printf -v REPLY '%s%q' "$head" "$rest"; else REPLY=$head; fi ;;
    esac
}

_kavro_complete() {
    local prog=${COMP_WORDS[0]} line=${COMP_LINE:0:COMP_POINT}
    local -a words=() values=()
    local i n w cur strip= quote= marker= out v nospace=1 REPLY
    for (( i = 1; i <= COMP_CWORD; i++ )); do
        w=${COMP_WORDS[i]}
        if (( i == COMP_CWORD )); then
            # The word under the cursor, cut at the cursor.
            while [[ -n $w && $line != *"$w" ]]; do w=${w%?}; done
        fi
        n=${#words[@]}
        # Bash splits "--name=value" at "="; the program wants the option word whole.
        if (( n > 0 )) && [[ $w == "=" && ${words[n-1]} == --* && ${words[n-1]} != *=* ]]; then
            words[n-1]+="="
            (( i == COMP_CWORD )) && strip=${words[n-1]}
            continue
        fi
        if (( n > 0 )) && [[ ${words[n-1]} == --*= && ${COMP_WORDS[i-1]} == "=" ]]; then
            words[n-1]+=$w
            (( i == COMP_CWORD )) && strip=${words[n-1]%%=*}=
            continue
        fi
        words+=("$w")
    done
    (( ${#words[@]} )) || words=("")
    cur=${words[${#words[@]}-1]}
    if [[ -z $strip ]]; then
        if [[ $cur == \'* && $cur != \'*\'* ]]; then quote="'"
        elif [[ $cur == \"* && $cur != \"*\"* ]]; then quote='"'
        fi
    fi
    out=$(command "$prog" __complete --protocol=1 --shell=bash --format=values -- "${words[@]}" 2>/dev/null)
    COMPREPLY=()
    if [[ -n $out ]]; then
        while IFS= read -r v; do
            if [[ $v == $'\x1e'KAVRO_REFRESH_V1:* ]]; then
                marker=$v
                continue
            fi
            [[ -n $strip ]] && v=${v#"$strip"}
            values+=("$v")
        done <<<"$out"
    fi
    for v in "${values[@]}"; do
        _kavro_escape "$v" "$quote"
        if [[ $v == *[=,/@] ]]; then
            COMPREPLY+=("$REPLY")
        else
            nospace=0
            COMPREPLY+=("$REPLY$quote")
        fi
    done
    (( nospace && ${#values[@]} )) && compopt -o nospace 2>/dev/null
    if [[ -n $marker ]]; then
        (printf '%s\0' "$marker" "${words[@]}" |
            command "$prog" __complete --protocol=1 --shell=bash --refresh-stdin=nul >/dev/null 2>&1 &)
    fi
    return 0
}

complete -o nosort -F _kavro_complete kavro 2>/dev/null || complete -F _kavro_complete kavro
)script";

// Words lose their quoting before they are sent, and the word under the cursor is cut at the
// cursor by PREFIX. A line "a:b", tab, "text", tab, "file" becomes "a\:b:text" in the file group;
// a line without a tab has neither description nor kind. Backslashes are escaped before colons,
// since the other order would double the backslashes just added. The test for a trailing mark
// reads the raw line, not the escaped value. Directories and continued values get an empty suffix
// so that typing can go on. An autoloaded file must complete at once, while a sourced one only
// registers the function.
constexpr std::string_view kZsh = R"script(#compdef kavro
# zsh completion for kavro
# Load it with: source <(kavro completion zsh)   (after compinit)

_kavro() {
    local prog=${words[1]} out line value rest desc kind marker
    local -a sent dirs sysdirs files sysfiles continued plain
    sent=("${(@Q)words[2,CURRENT-1]}" "${(Q)PREFIX}")
    out=$(command $prog __complete --protocol=1 --shell=zsh --format=tsv -- "${sent[@]}" 2>/dev/null)
    for line in "${(@f)out}"; do
        [[ -z $line ]] && continue
        if [[ $line == $'\x1e'KAVRO_REFRESH_V1:* ]]; then
            marker=$line
            continue
        fi
        value=${line%%$'\t'*}
        rest=${line#*$'\t'}
        desc=${rest%%$'\t'*}
        kind=${rest#*$'\t'}
        [[ $rest == $line ]] && desc= kind=
        # "value:description" for _describe: its own separator escaped in both.
        value=${value//\\/\\\\}; value=${value//:/\\:}
        desc=${desc//\\/\\\\}; desc=${desc//:/\\:}
        case $kind in
            dir|directory) dirs+=("$value:$desc") ;;
            system_dir) sysdirs+=("$value:$desc") ;;
            file) files+=("$value:$desc") ;;
            system_file) sysfiles+=("$value:$desc") ;;
            *)
                if [[ ${line%%$'\t'*} == *[=,/@] ]]; then
                    continued+=("$value:$desc")
                else
                    plain+=("$value:$desc")
                fi ;;
        esac
    done
    if [[ -n $marker ]]; then
        { printf '%s\0' "$marker" "${sent[@]}" } |
            command $prog __complete --protocol=1 --refresh-stdin=nul &>/dev/null &!
    fi
    local ret=1
    (( $#dirs )) && _describe -t directories 'directory' dirs -S '' && ret=0
    (( $#sysdirs )) && _describe -t system-directories 'system directory' sysdirs -S '' && ret=0
    (( $#files )) && _describe -t files 'file' files && ret=0
    (( $#sysfiles )) && _describe -t system-files 'system file' sysfiles && ret=0
    (( $#continued )) && _describe -t continued 'value' continued -S '' && ret=0
    (( $#plain )) && _describe -t values 'value' plain && ret=0
    return ret
}

if [[ $zsh_eval_context[-1] == loadautofunc ]]; then
    _kavro "$@"
else
    compdef _kavro kavro
fi
)script";

// Lines other than the marker go out unchanged, because fish itself splits a candidate from its
// description at the tab. The pattern is unquoted on purpose: fish turns \x1e into the control
// byte, while \* reaches "string match" as its wildcard. In the registration, -f keeps file names
// out and -k keeps the order in which the program printed the candidates. The refresh runs as a
// disowned job, so the completion returns without waiting for it.
constexpr std::string_view kFish = R"script(# fish completion for kavro
# Load it with: kavro completion fish | source

function __kavro_complete
    set -l prog (commandline -opc)[1]
    set -l tokens (commandline -opc)[2..-1] (commandline -ct)
    set -l marker
    for line in (command $prog __complete --protocol=1 --shell=fish --format=fish -- $tokens 2>/dev/null)
        if string match -q -- \x1eKAVRO_REFRESH_V1:\* $line
            set marker $line
        else
            printf '%s\n' $line
        end
    end
    if test -n "$marker"
        printf '%s\0' $marker $tokens | command $prog __complete --protocol=1 --refresh-stdin=nul >/dev/null 2>&1 &
        disown 2>/dev/null
    end
end

complete -c kavro -f -k -a '(__kavro_complete)'
)script";

// String constants are sent by value, without their quotes, and other elements as written. With
// "kavro ab" and the cursor at 8, the last element ends at 8 and is replaced by the word to
// complete; after a further space the cursor is at 9 and a new word is added. The count test keeps
// the program name from being taken for that word. A missing description falls back to the value
// because CompletionResult rejects an empty tooltip. Closing standard input marks the end of the
// JSON for the refresh call.
constexpr std::string_view kPowerShell = R"script(# PowerShell completion for kavro
# Load it with: kavro completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -Native -CommandName 'kavro' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    $elements = @($commandAst.CommandElements | Where-Object { $_.Extent.StartOffset -lt $cursorPosition })
    $program = $elements[0].Extent.Text
    $words = [System.Collections.Generic.List[string]]::new()
    foreach ($element in ($elements | Select-Object -Skip 1)) {
        if ($element -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
            $words.Add($element.Value)
        } else {
            $words.Add($element.Extent.Text)
        }
    }
    # The word to complete replaces the last element when the cursor stands inside it.
    if ($elements.Count -gt 1 -and $elements[-1].Extent.EndOffset -ge $cursorPosition) {
        $words[$words.Count - 1] = $wordToComplete
    } else {
        $words.Add($wordToComplete)
    }

    $markerPrefix = [string][char]0x1E + 'KAVRO_REFRESH_V1:'
    $marker = $null
    $lines = & $program __complete --protocol=1 --shell=powershell --format=powershell -- @words 2>$null
    foreach ($line in $lines) {
        if (-not $line) { continue }
        if ($line.StartsWith($markerPrefix)) {
            $marker = $line
            continue
        }
        $parts = $line -split "`t", 3
        $value = $parts[0]
        $description = if ($parts.Count -gt 1 -and $parts[1]) { $parts[1] } else { $value }
        $kind = if ($parts.Count -gt 2) { $parts[2] } else { '' }
        $text = $value
        if ($value -match '[\s`$;|&(){}<>"''\[\]]') {
            $text = "'" + ($value -replace "'", "''") + "'"
        }
        $type = switch ($kind) {
            { $_ -in 'dir', 'directory', 'system_dir' } { 'ProviderContainer'; break }
            { $_ -in 'file', 'system_file' } { 'ProviderItem'; break }
            default { 'ParameterValue' }
        }
        [System.Management.Automation.CompletionResult]::new($text, $value, $type, $description)
    }

    if ($marker) {
        try {
            $fields = @($marker) + @($words)
            $json = ConvertTo-Json -Compress -InputObject $fields
            $info = [System.Diagnostics.ProcessStartInfo]::new()
            $info.FileName = (Get-Command $program -CommandType Application -ErrorAction Stop | Select-Object -First 1).Source
            $info.Arguments = '__complete --protocol=1 --refresh-stdin=json'
            $info.UseShellExecute = $false
            $info.RedirectStandardInput = $true
            $info.RedirectStandardOutput = $true
            $info.RedirectStandardError = $true
            $process = [System.Diagnostics.Process]::Start($info)
            $process.StandardInput.Write($json)
            $process.StandardInput.Close()
        } catch {
        }
    }
}
)script";

}  // namespace

// The views point at constants with static storage, so a caller may keep one for as long as the
// process runs. The switch has no default, which lets a compiler that checks enum switches report
// a shell added without a case.
std::string_view completion_script(CompletionShell shell) {
  switch (shell) {
    // The bash script must undo a split: "--format", "=", "cs" are rejoined to "--format=cs" for
    // the program, and "--format=" is then cut from each answer, because bash replaces only the
    // part after "=". A single value without a trailing "=", ",", "/" or "@" is enough to bring
    // back the space after a completed word.
    case CompletionShell::Bash: return kBash;
    case CompletionShell::Zsh: return kZsh;
    case CompletionShell::Fish: return kFish;
    case CompletionShell::PowerShell: return kPowerShell;
    case CompletionShell::None: break;
  }
  // Reached for None, and also for a number outside the enumeration, which no case catches.
  return {};
}

}  // namespace kavro::cli::completion
