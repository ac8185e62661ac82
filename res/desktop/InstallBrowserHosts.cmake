# Runs at install time (install(SCRIPT)): the native messaging host's manifests where
# Chromium and Firefox look system-wide, for a prefix of /usr or /usr/local only. Any
# other prefix (a scratch folder, a home) gets no files outside it; its users run
# `tamsel --install-browser-hosts` for manifests of their own.
# Needs TAMSEL_HOST_RELATIVE, TAMSEL_CHROMIUM_EXTENSION_ID, TAMSEL_GECKO_EXTENSION_ID.
if(NOT CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/?$")
  message(STATUS "Browser host manifests: none system-wide for ${CMAKE_INSTALL_PREFIX}; "
                 "each user runs tamsel --install-browser-hosts")
  return()
endif()
string(REGEX REPLACE "/$" "" prefix "${CMAKE_INSTALL_PREFIX}")
set(host "${prefix}/${TAMSEL_HOST_RELATIVE}")
set(common "  \"name\": \"tamsel.host\",
  \"description\": \"Hands pages from the browser to Tamsel\",
  \"path\": \"${host}\",
  \"type\": \"stdio\",")
foreach(browser chromium firefox)
  if(browser STREQUAL "chromium")
    set(folder "/etc/chromium/native-messaging-hosts")
    set(allowed "  \"allowed_origins\": [\"chrome-extension://${TAMSEL_CHROMIUM_EXTENSION_ID}/\"]")
  else()
    set(folder "/usr/lib/mozilla/native-messaging-hosts")
    set(allowed "  \"allowed_extensions\": [\"${TAMSEL_GECKO_EXTENSION_ID}\"]")
  endif()
  set(file "$ENV{DESTDIR}${folder}/tamsel.host.json")
  message(STATUS "Installing: ${file}")
  file(WRITE "${file}" "{\n${common}\n${allowed}\n}\n")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${file}")
endforeach()
