# bash completion for pixavonctl
_pixavonctl()
{
    local cur prev command i
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    command=
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            list|info|update|watch|restore-data|help) command=${COMP_WORDS[i]}; break ;;
        esac
    done

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "list info update watch restore-data help --help --version" -- "$cur"))
        return
    fi
    if [[ $prev == --package ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        return
    fi
    local options
    case $command in
        list) options="--json --quiet --help" ;;
        info) options="--json --help" ;;
        update) options="--all --package --no-verify --yes --json --help" ;;
        watch) options="--json --help" ;;
        restore-data) options="--yes --help" ;;
        help) options="list info update watch restore-data" ;;
    esac
    if [[ $cur == -* || $command == help || $command == list || $command == watch ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    # A device: the serial numbers of the Pixavons attached now.
    local serials
    serials=$("${COMP_WORDS[0]}" list --quiet 2>/dev/null)
    COMPREPLY=($(compgen -W "$serials $options" -- "$cur"))
}
complete -F _pixavonctl pixavonctl
