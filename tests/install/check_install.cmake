file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

foreach(path
    lib/tamsel/Quillet lib/tamsel/tamsel-extractd lib/tamsel/blue.smf
    lib/tamsel/ButtonSkin/bg.bmp lib/tamsel/ButtonSkin/new.bmp lib/tamsel/ButtonSkin/start.bmp
    lib/tamsel/ButtonSkin/stop.bmp lib/tamsel/ButtonSkin/delete.bmp
    lib/tamsel/ButtonSkin/convert.bmp lib/tamsel/ButtonSkin/browse.bmp
    lib/tamsel/ButtonSkin/state0.png lib/tamsel/ButtonSkin/state4.png
    bin/tamsel share/applications/tamsel.desktop share/icons/hicolor/64x64/apps/tamsel.png)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

file(READ ${PREFIX}/share/applications/tamsel.desktop entry)
foreach(line "Exec=tamsel %U" "Icon=tamsel" "Name=Tamsel" "Type=Application")
  string(FIND "${entry}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "tamsel.desktop lacks ${line}")
  endif()
endforeach()

# The launcher finds the program wherever the prefix was put.
file(READ ${PREFIX}/bin/tamsel launcher)
string(FIND "${launcher}" "../lib/tamsel/Quillet" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the launcher does not point beside itself: ${launcher}")
endif()

# The browser extension and its host; a scratch prefix gets no system-wide manifests.
foreach(path lib/tamsel/tamsel-native-host share/tamsel/browser/manifest.json
             share/tamsel/browser/background.js)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
if(EXISTS ${PREFIX}/etc)
  message(FATAL_ERROR "a scratch prefix got files under its etc/")
endif()

# The installed launcher writes a user's manifests naming the installed host.
set(home ${PREFIX}-home)
file(REMOVE_RECURSE ${home})
execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${home} XDG_CONFIG_HOME=${home}/.config
                        ${PREFIX}/bin/tamsel --install-browser-hosts
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "tamsel --install-browser-hosts failed: ${result}")
endif()
foreach(manifest .config/chromium/NativeMessagingHosts/tamsel.host.json
                 .config/google-chrome/NativeMessagingHosts/tamsel.host.json
                 .mozilla/native-messaging-hosts/tamsel.host.json)
  file(READ ${home}/${manifest} text)
  string(JSON host GET "${text}" path)
  if(NOT host STREQUAL "${PREFIX}/lib/tamsel/tamsel-native-host")
    message(FATAL_ERROR "${manifest} names ${host}")
  endif()
endforeach()
file(REMOVE_RECURSE ${home})

# A prefix of /usr, staged: the system-wide manifests name the host where it will be.
set(stage ${PREFIX}-stage)
file(REMOVE_RECURSE ${stage})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${stage}
                        ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "a staged install under /usr failed: ${result}")
endif()
foreach(manifest etc/chromium/native-messaging-hosts/tamsel.host.json
                 usr/lib/mozilla/native-messaging-hosts/tamsel.host.json)
  file(READ ${stage}/${manifest} text)
  string(JSON host GET "${text}" path)
  string(JSON name GET "${text}" name)
  if(NOT host STREQUAL "/usr/lib/tamsel/tamsel-native-host" OR NOT name STREQUAL "tamsel.host")
    message(FATAL_ERROR "${manifest}: ${text}")
  endif()
endforeach()
file(READ ${stage}/etc/chromium/native-messaging-hosts/tamsel.host.json text)
string(JSON origins GET "${text}" allowed_origins)
string(JSON count LENGTH "${text}" allowed_origins)
string(JSON origin GET "${text}" allowed_origins 0)
if(NOT count EQUAL 1 OR NOT origin MATCHES "^chrome-extension://[a-p]+/$")
  message(FATAL_ERROR "Chromium's manifest allows ${origins}")
endif()
file(READ ${stage}/usr/lib/mozilla/native-messaging-hosts/tamsel.host.json text)
string(JSON count LENGTH "${text}" allowed_extensions)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "Firefox's manifest allows more than ours: ${text}")
endif()
file(REMOVE_RECURSE ${stage})
