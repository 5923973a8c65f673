# Writes the bash, zsh and fish completions of kinetrim-cli from its own
# --help, which the program renders from its option table: every option,
# whether it takes a value, its description, and the target names.
#   cmake -DCLI=path/to/kinetrim-cli -DOUT=folder -P generate.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${CLI} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kinetrim-cli --help failed: ${rc}")
endif()
string(REPLACE ";" "," help "${help}")
string(REPLACE "\n" ";" raw_lines "${help}")
# An option's description may go on over lines indented to its column.
set(lines "")
foreach(line IN LISTS raw_lines)
  if(line MATCHES "^                        +([^ ].*)$" AND lines)
    list(POP_BACK lines last)
    list(APPEND lines "${last} ${CMAKE_MATCH_1}")
  else()
    list(APPEND lines "${line}")
  endif()
endforeach()

set(targets "")
if(help MATCHES "With --target NAME \\(([^)]*)\\)")
  string(REPLACE "," "" targets "${CMAKE_MATCH_1}")
endif()

set(words "")          # every option name, for bash
set(valued "")         # the names that take a value
set(zsh_specs "")
set(fish_lines "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^  (-[-a-zA-Z0-9,]+)(\\[=[A-Z]+\\])?( [^ ]+)? +(.*)$")
    continue()
  endif()
  set(names "${CMAKE_MATCH_1}")
  set(value "${CMAKE_MATCH_3}")
  set(description "${CMAKE_MATCH_4}")
  # The first sentence fits a completion menu; brackets, colons and quotes
  # would end zsh's and fish's fields.
  string(REGEX REPLACE "( \\(|\\. |: |, the ).*$" "" description "${description}")
  string(REGEX REPLACE "[][:'\"`$\\\\]" "" description "${description}")
  string(STRIP "${description}" description)
  string(REPLACE "," ";" name_list "${names}")
  set(short "")
  set(longs "")
  foreach(name IN LISTS name_list)
    list(APPEND words "${name}")
    if(name MATCHES "^--(.*)$")
      list(APPEND longs "${CMAKE_MATCH_1}")
    elseif(name MATCHES "^-(.)$")
      set(short "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  # An optional value ("[=STEPS]") is joined with "=": nothing to complete.
  set(takes_value OFF)
  if(value)
    set(takes_value ON)
    foreach(name IN LISTS name_list)
      list(APPEND valued "${name}")
    endforeach()
  endif()
  list(GET longs 0 long)
  set(action "")
  if(takes_value)
    if(long STREQUAL "target")
      set(action ":platform:(${targets})")
    elseif(long STREQUAL "dir")
      set(action ":folder:_files -/")
    elseif(long STREQUAL "out")
      set(action ":file:_files")
    else()
      set(action ":value: ")
    endif()
  endif()
  set(alternatives "")
  foreach(name IN LISTS name_list)
    string(APPEND alternatives " ${name}")
  endforeach()
  string(STRIP "${alternatives}" alternatives)
  list(LENGTH name_list count)
  if(count GREATER 1)
    string(REPLACE ";" "," braced "${name_list}")
    string(APPEND zsh_specs "  '(${alternatives})'{${braced}}'[${description}]${action}' \\\n")
  else()
    string(APPEND zsh_specs "  '${names}[${description}]${action}' \\\n")
  endif()
  set(fish "complete -c kinetrim-cli")
  if(NOT short STREQUAL "")
    string(APPEND fish " -s ${short}")
  endif()
  foreach(l IN LISTS longs)
    string(APPEND fish " -l ${l}")
  endforeach()
  if(takes_value AND long STREQUAL "target")
    string(APPEND fish " -x -a '${targets}'")
  elseif(takes_value AND (long STREQUAL "out" OR long STREQUAL "dir"))
    string(APPEND fish " -r -F")
  elseif(takes_value)
    string(APPEND fish " -x")
  endif()
  string(APPEND fish_lines "${fish} -d '${description}'\n")
endforeach()

list(JOIN words " " word_text)
list(JOIN valued "|" valued_text)
file(WRITE ${OUT}/kinetrim-cli.bash "# bash completion for kinetrim-cli, made from its --help
_kinetrim_cli() {
    local cur=\"\${COMP_WORDS[COMP_CWORD]}\" prev=\"\${COMP_WORDS[COMP_CWORD-1]}\"
    case \"\$prev\" in
        --target) COMPREPLY=(\$(compgen -W \"${targets}\" -- \"\$cur\")); return ;;
        --dir) COMPREPLY=(\$(compgen -d -- \"\$cur\")); return ;;
        -o|--out) COMPREPLY=(\$(compgen -f -- \"\$cur\")); return ;;
        ${valued_text}) COMPREPLY=(); return ;;
    esac
    if [[ \"\$cur\" == -* ]]; then
        COMPREPLY=(\$(compgen -W \"${word_text}\" -- \"\$cur\"))
        return
    fi
    local IFS=\$'\\n'
    COMPREPLY=(\$(compgen -d -- \"\$cur\") \$(compgen -f -X '!*.@(png|apng|gif|webp|PNG|APNG|GIF|WEBP)' -- \"\$cur\"))
}
complete -o filenames -F _kinetrim_cli kinetrim-cli
")
file(WRITE ${OUT}/_kinetrim-cli "#compdef kinetrim-cli
# zsh completion for kinetrim-cli, made from its --help
_arguments -s \\
${zsh_specs}  '*:input file:_files -g \"*.(png|apng|gif|webp|PNG|APNG|GIF|WEBP)(-.)\"'
")
file(WRITE ${OUT}/kinetrim-cli.fish "# fish completion for kinetrim-cli, made from its --help
complete -c kinetrim-cli -k -a '(__fish_complete_suffix .png .apng .gif .webp)'
${fish_lines}")
