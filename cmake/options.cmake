# Build-time configuration. A packager builds for another portal by changing
# these cache variables; the program itself has no configuration file.
set(KVOPS_PORTAL_URL "https://www.korvane.example/operator" CACHE STRING
    "Portal URL the main window opens (https, path /operator)")
set(KVOPS_UPDATE_ENDPOINT "https://updates.korvane.example/korvane/desktop/latest.json" CACHE STRING
    "Update manifest URL")
# Development key; its secret is not kept in the repository. Release builds
# refuse it unless KVOPS_ALLOW_DEV_KEY says the packages are only tried out.
set(KVOPS_DEV_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDU3RjVGOEQwNDY4OTgxODcKUldTSGdZbEcwUGoxVnpoUUlBQ21VVWtLeE5VTU9FZkVQYzVYSDFDaFVLcEJId0F5ZjB2clByK2QK")
set(KVOPS_UPDATE_PUBKEY "${KVOPS_DEV_UPDATE_PUBKEY}"
    CACHE STRING "minisign public key file, Base64 (152 characters)")
# Identity-provider hosts whose https sign-in pages stay in the window (exact
# host names, "host:port" for a port other than 443), e.g.
# "login.example-idp.com;sso.example.net". Their pages never get the bridge.
set(KVOPS_SIGNIN_HOSTS "" CACHE STRING "Sign-in (identity provider) hosts, separated by ;")
if(KVOPS_SIGNIN_HOSTS MATCHES "[/@]")
  message(FATAL_ERROR "KVOPS_SIGNIN_HOSTS takes host names (host or host:port), no scheme or path")
endif()
option(KVOPS_ALLOW_DEV_KEY "Release builds: accept the development update key (packages for local trials only)" OFF)
set(KVOPS_BUNDLE_TYPE "appimage" CACHE STRING "Bundle type mark: appimage, deb, rpm or none")
set_property(CACHE KVOPS_BUNDLE_TYPE PROPERTY STRINGS appimage deb rpm none)

# Test and demo builds only, never for release packages: loopback portal and
# update hosts (with a port), one extra trusted CA file, environment overrides
# of these values, and the web inspector.
option(KVOPS_TEST_BUILD "Test/demo build (loopback hosts, extra CA, env overrides)" OFF)
set(KVOPS_EXTRA_CA_FILE "" CACHE FILEPATH "Test builds: extra CA certificate (PEM) to trust")
set(KVOPS_TEST_BUILD_INSTALL_TEXT "This is a test build (KVOPS_TEST_BUILD=ON): it is never installed or packaged. Build packages from a release build: make package, make install or make appdir.")

option(KVOPS_WERROR "Treat warnings as errors" OFF)
option(KVOPS_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(CMAKE_BUILD_TYPE STREQUAL "Sanitize")
  set(KVOPS_SANITIZE ON)
  # A build type of our own has no flags by default: keep reports readable
  # (line numbers, frames) and the tests reasonably fast.
  foreach(lang C CXX)
    if(NOT CMAKE_${lang}_FLAGS_SANITIZE)
      set(CMAKE_${lang}_FLAGS_SANITIZE "-O1 -g")
    endif()
  endforeach()
endif()

string(LENGTH "${KVOPS_UPDATE_PUBKEY}" _kvops_key_len)
if(NOT _kvops_key_len EQUAL 152 OR KVOPS_UPDATE_PUBKEY MATCHES "=$")
  message(FATAL_ERROR "KVOPS_UPDATE_PUBKEY must be 152 Base64 characters without padding")
endif()
if(NOT KVOPS_TEST_BUILD)
  if(NOT KVOPS_PORTAL_URL MATCHES "^https://[^/:]+/operator$")
    message(FATAL_ERROR "KVOPS_PORTAL_URL must be https://HOST/operator (no port) in release builds")
  endif()
  if(NOT KVOPS_UPDATE_ENDPOINT MATCHES "^https://[^/:]+/korvane/desktop/latest.json$")
    message(FATAL_ERROR "KVOPS_UPDATE_ENDPOINT must be https://HOST/korvane/desktop/latest.json in release builds")
  endif()
  if(KVOPS_UPDATE_PUBKEY STREQUAL KVOPS_DEV_UPDATE_PUBKEY AND NOT KVOPS_ALLOW_DEV_KEY)
    message(FATAL_ERROR "A release build needs the publisher's update key: set KVOPS_UPDATE_PUBKEY to the Base64 "
      "of its minisign public-key file. The development key is taken only with -DKVOPS_ALLOW_DEV_KEY=ON, for "
      "packages that are merely tried out locally.")
  endif()
endif()
option(KVOPS_BENCH "Build the benchmarks (make bench)" OFF)
