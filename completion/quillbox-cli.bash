# bash completion for quillbox-cli: groups, commands, options, folder documents and the
# names stored in the folder (from "file list --tsv").

_quillbox_cli_commands_folder="show set new keys sign-in encrypt decrypt"
_quillbox_cli_commands_mail="compose extract headers"
_quillbox_cli_commands_file="list mails upload download delete rename save-mail pending sync check"
_quillbox_cli_common="--folder --password-file --lang -q --quiet -v --verbose -h --help"

# The options of one command ("group/command").
_quillbox_cli_options() {
  case $1 in
    folder/show) echo "--reveal --json" ;;
    folder/new) echo "--preset --no-login" ;;
    mail/compose) echo "--attachment --compress --encrypt" ;;
    mail/extract | file/save-mail) echo "-o --output" ;;
    file/download) echo "-o --output -r --recursive --all" ;;
    file/list | file/mails) echo "--tsv --header --json" ;;
    file/upload) echo "-r --recursive --overwrite --skip --wait --name --fragment-mb" ;;
    file/sync) echo "--checksum --delete --dry-run --force" ;;
    file/check) echo "--checksum" ;;
    file/delete) echo "--uidl" ;;
    file/pending) echo "--upload --json" ;;
    mount/*) echo "--read-only --daemon --settle --refresh" ;;
  esac
}

# One column of "file list --tsv" (1: names, 6: UIDLs) or "file mails --tsv" (5: UIDLs). The listing
# runs without a terminal, so that an encrypted document cannot stop it at a prompt.
_quillbox_cli_listing() {
  local -a args=()
  [[ -n $_quillbox_cli_folder ]] && args+=(--folder "$_quillbox_cli_folder")
  [[ -n $_quillbox_cli_password_file ]] && args+=(--password-file "$_quillbox_cli_password_file")
  local runner=()
  command -v setsid >/dev/null 2>&1 && runner=(setsid -w)
  "${runner[@]}" "$_quillbox_cli_program" "${args[@]}" -q file "$1" --tsv </dev/null 2>/dev/null |
    cut -f "$2"
}

# Adds the lines of standard input that start with the word being completed.
_quillbox_cli_add_lines() {
  local line
  while IFS= read -r line; do
    [[ $line == "$cur"* ]] && COMPREPLY+=("$line")
  done
}

_quillbox_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local group="" command="" word i ended=""
  _quillbox_cli_program=${COMP_WORDS[0]}
  _quillbox_cli_folder=$QUILLBOX_FOLDER
  _quillbox_cli_password_file=""
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -z $ended ]]; then
      case $word in
        --) ended=1; continue ;;
        --folder) _quillbox_cli_folder=${COMP_WORDS[i + 1]}; ((i++)); continue ;;
        --password-file) _quillbox_cli_password_file=${COMP_WORDS[i + 1]}; ((i++)); continue ;;
        --lang | -o | --output | --wait | --name | --uidl | --fragment-mb | --settle | --refresh)
          ((i++))
          continue
          ;;
        -*) continue ;;
      esac
    fi
    if [[ -z $group ]]; then
      group=$word
    elif [[ -z $command ]]; then
      command=$word
    fi
  done

  case $prev in
    --folder) COMPREPLY=($(compgen -f -X '!*.qb' -- "$cur") $(compgen -d -- "$cur")); return ;;
    --password-file | -o | --output) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --lang) COMPREPLY=($(compgen -W "en ja" -- "$cur")); return ;;
    --wait | --name | --fragment-mb | --settle | --refresh) return ;;
    --uidl) _quillbox_cli_add_lines < <(_quillbox_cli_listing list 6); return ;;
  esac
  if [[ -z $ended && $cur == -* ]]; then
    local options=$_quillbox_cli_common
    [[ -z $group ]] && options+=" --version"
    [[ -n $command ]] && options+=" $(_quillbox_cli_options "$group/$command") --"
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  if [[ -z $group ]]; then
    COMPREPLY=($(compgen -W "folder mail file mount help version" -- "$cur"))
    return
  fi
  # mount FOLDER.qb DIR: the document, then the directory.
  if [[ $group == mount ]]; then
    if [[ -z $command ]]; then
      COMPREPLY=($(compgen -f -X '!*.qb' -- "$cur") $(compgen -d -- "$cur"))
    else
      COMPREPLY=($(compgen -d -- "$cur"))
    fi
    return
  fi
  if [[ -z $command ]]; then
    local commands_var=_quillbox_cli_commands_$group
    [[ $group == help ]] && commands_var=""
    if [[ -n $commands_var ]]; then
      COMPREPLY=($(compgen -W "${!commands_var} help" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "folder mail file" -- "$cur"))
    fi
    return
  fi
  case $group/$command in
    file/download | file/delete | file/rename) _quillbox_cli_add_lines < <(_quillbox_cli_listing list 1) ;;
    file/save-mail) _quillbox_cli_add_lines < <(_quillbox_cli_listing mails 5) ;;
    file/upload | mail/*) COMPREPLY=($(compgen -f -- "$cur")) ;;
    file/sync | file/check) COMPREPLY=($(compgen -d -- "$cur")) ;;
    folder/set | folder/new)
      COMPREPLY=($(compgen -f -X '!*.qb' -- "$cur") $(compgen -d -- "$cur"))
      ;;
    folder/show | folder/sign-in | folder/encrypt | folder/decrypt)
      COMPREPLY=($(compgen -f -X '!*.qb' -- "$cur") $(compgen -d -- "$cur"))
      ;;
  esac
}

complete -o filenames -F _quillbox_cli quillbox-cli
