# Build step of the studio page, run by the build (src/context) through `cmake -P`:
#
#   cmake -DUI_DIR=<ui> -DNPM=<npm> -DOUT=<folder> -DSTAMP=<file> -P tools/build_page.cmake
#
# 1. Installs the page's npm packages with `npm ci` when ui/node_modules is missing or older
#    than ui/package-lock.json (what scripts/lib.sh does too), so a fresh clone builds.
# 2. Runs `npm run build` in ui/ (type check, then vite into ui/dist).
# 3. Checks the built index.html against the page's security policy: exactly one script, a
#    module loaded from /assets/, exactly one style sheet from /assets/, nothing inline.
# 4. Copies ui/dist to OUT (the folder the embedded asset table is made from), so that a later
#    page build elsewhere (a helper running vite by hand) cannot change what this build embeds.
# 5. Touches STAMP.
foreach(var UI_DIR NPM OUT STAMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_page.cmake: ${var} is not set")
  endif()
endforeach()

set(_lock ${UI_DIR}/package-lock.json)
set(_installed ${UI_DIR}/node_modules/.package-lock.json)
if(NOT EXISTS ${_installed} OR ${_lock} IS_NEWER_THAN ${_installed})
  message(STATUS "Installing the page's npm packages (npm ci)")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund
                  WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR} (exit ${_rc})")
  endif()
endif()

execute_process(COMMAND ${NPM} run --silent build
                WORKING_DIRECTORY ${UI_DIR}
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "The page build failed (npm run build in ${UI_DIR}, exit ${_rc}):\n${_out}\n${_err}")
endif()

set(_dist ${UI_DIR}/dist)
if(NOT EXISTS ${_dist}/index.html)
  message(FATAL_ERROR "The page build left no ${_dist}/index.html")
endif()

# The policy allows scripts from the page's own origin only, and no inline script.
file(READ ${_dist}/index.html _html)
string(REGEX MATCHALL "<script[^>]*>" _scripts "${_html}")
string(REGEX MATCHALL "<link[^>]*rel=\"stylesheet\"[^>]*>" _sheets "${_html}")
list(LENGTH _scripts _script_count)
list(LENGTH _sheets _sheet_count)
set(_problems "")
if(NOT _script_count EQUAL 1)
  string(APPEND _problems "\n  ${_script_count} script elements instead of one")
else()
  if(NOT _scripts MATCHES "type=\"module\"" OR NOT _scripts MATCHES "src=\"/assets/[^\"/]+\\.js\"")
    string(APPEND _problems "\n  the script is not a module from /assets/: ${_scripts}")
  endif()
endif()
if(NOT _sheet_count EQUAL 1 OR NOT _sheets MATCHES "href=\"/assets/[^\"/]+\\.css\"")
  string(APPEND _problems "\n  expected one style sheet from /assets/, found: ${_sheets}")
endif()
if(_html MATCHES "<script[^>]*>[^<]" OR _html MATCHES "<style")
  string(APPEND _problems "\n  inline script or style")
endif()
if(_html MATCHES "[ \t\n]on[a-z]+=")
  string(APPEND _problems "\n  an inline event handler attribute")
endif()
file(GLOB _js ${_dist}/assets/*.js)
file(GLOB _css ${_dist}/assets/*.css)
list(LENGTH _js _js_count)
list(LENGTH _css _css_count)
if(NOT _js_count EQUAL 1 OR NOT _css_count EQUAL 1)
  string(APPEND _problems "\n  ${_js_count} scripts and ${_css_count} style sheets under assets/ instead of one each")
endif()
if(_problems)
  message(FATAL_ERROR "The built page breaks the page's policy:${_problems}")
endif()

file(REMOVE_RECURSE ${OUT})
file(COPY ${_dist}/ DESTINATION ${OUT})
file(TOUCH ${STAMP})
