# The web client, built by Vite and embedded as a generated table of path,
# bytes and MIME type (src/assets/embedded.h). Nothing is read from disk at
# run time.
#
# VELK_BUILD_FRONTEND=ON: `npm run build` writes the client into this build
# folder (so that several build folders of one tree never write the same
# files), and the table is made from there.
# VELK_BUILD_FRONTEND=OFF: the table is made from frontend/dist as it is
# (an empty table when it does not exist).

set(VELK_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(VELK_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/velk_assets_table.cpp)

add_executable(velk_embed_assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)

if(VELK_BUILD_FRONTEND)
  find_program(VELK_NPM npm)
  if(NOT VELK_NPM)
    message(FATAL_ERROR "npm was not found: install Node.js 20 or newer (scripts/setup checks it), "
                        "or configure with -DVELK_BUILD_FRONTEND=OFF to embed frontend/dist as it is")
  endif()
  if(NOT EXISTS ${VELK_FRONTEND_DIR}/node_modules)
    message(WARNING "frontend/node_modules is missing: run scripts/setup (npm ci) before building")
  endif()
  set(VELK_ASSETS_DIR ${CMAKE_BINARY_DIR}/frontend-dist)
  set(VELK_FRONTEND_STAMP ${CMAKE_BINARY_DIR}/frontend-dist.stamp)
  # The build lints the tests too, so they are among its inputs.
  file(GLOB_RECURSE velk_frontend_sources CONFIGURE_DEPENDS
       ${VELK_FRONTEND_DIR}/src/* ${VELK_FRONTEND_DIR}/public/* ${VELK_FRONTEND_DIR}/tests/*)
  add_custom_command(
    OUTPUT ${VELK_FRONTEND_STAMP}
    COMMAND ${VELK_NPM} run --silent build -- --outDir ${VELK_ASSETS_DIR} --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${VELK_FRONTEND_STAMP}
    WORKING_DIRECTORY ${VELK_FRONTEND_DIR}
    DEPENDS ${velk_frontend_sources}
            ${VELK_FRONTEND_DIR}/index.html
            ${VELK_FRONTEND_DIR}/vite.config.js
            ${VELK_FRONTEND_DIR}/eslint.config.js
            ${VELK_FRONTEND_DIR}/tsconfig.json
            ${VELK_FRONTEND_DIR}/package.json
            ${VELK_FRONTEND_DIR}/package-lock.json
    COMMENT "Building the web client"
    VERBATIM)
  set(velk_assets_inputs ${VELK_FRONTEND_STAMP})
else()
  set(VELK_ASSETS_DIR ${VELK_FRONTEND_DIR}/dist)
  # Re-globbed at every build, so added or removed files are noticed too.
  file(GLOB_RECURSE velk_assets_inputs CONFIGURE_DEPENDS ${VELK_ASSETS_DIR}/*)
  # A removed file leaves the remaining ones unchanged, so the list of files is
  # an input too; it is rewritten only when it differs.
  set(velk_assets_list ${CMAKE_BINARY_DIR}/frontend-dist-files.txt)
  string(JOIN "\n" velk_assets_list_text ${velk_assets_inputs})
  set(velk_assets_list_old "")
  if(EXISTS ${velk_assets_list})
    file(READ ${velk_assets_list} velk_assets_list_old)
  endif()
  if(NOT EXISTS ${velk_assets_list} OR NOT velk_assets_list_old STREQUAL velk_assets_list_text)
    file(WRITE ${velk_assets_list} "${velk_assets_list_text}")
  endif()
  list(APPEND velk_assets_inputs ${velk_assets_list})
endif()

add_custom_command(
  OUTPUT ${VELK_ASSETS_CPP}
  COMMAND velk_embed_assets ${VELK_ASSETS_DIR} ${VELK_ASSETS_CPP}
  DEPENDS velk_embed_assets ${velk_assets_inputs}
  COMMENT "Embedding the web client"
  VERBATIM)

add_library(velk_assets STATIC ${CMAKE_SOURCE_DIR}/src/assets/embedded.cpp ${VELK_ASSETS_CPP})
target_include_directories(velk_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)
