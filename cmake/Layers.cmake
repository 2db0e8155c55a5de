# The layers of the code: app -> render/* -> viewer -> libimageio -> libutil. A
# library may link and include only what lies below it (and the outside libraries
# its layer is for). Checked when the build is configured, so that a dependency
# pointing the wrong way fails the build instead of waiting for a review.

# kalvora_layer(<target> FOLDERS <source folder>... LINKS <allowed link item>...
#               INCLUDES <allowed include prefix>...)
# LINKS lists the targets the library may link; INCLUDES the project folders (as
# written in #include "...") and the system header prefixes (as in #include <...>)
# that its sources may name. System headers not listed as forbidden stay allowed.
set(KALVORA_FORBIDDEN_SYSTEM_HEADERS "GL/" "GLES" "X11/" "wx/" "gtk/" "gdk/" "glib")

# Sets <result> to whether <text> begins with one of the prefixes.
function(_kalvora_starts_with_any result text)
  set(${result} FALSE PARENT_SCOPE)
  foreach(prefix ${ARGN})
    string(FIND "${text}" "${prefix}" at)
    if(at EQUAL 0)
      set(${result} TRUE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# Fails unless every item that <target> links is one of <allowed>.
function(_kalvora_check_links target)
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(links ${target} ${property})
    if(NOT links)
      continue()
    endif()
    foreach(link ${links})
      # Generator expressions name the same targets again for the export sets.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(NOT link IN_LIST ARGN)
        message(FATAL_ERROR
          "Layering: '${target}' links '${link}', which does not lie below it "
          "(allowed: ${ARGN}).")
      endif()
    endforeach()
  endforeach()
endfunction()

# Fails unless every source under <folder> includes only what <allowed> lists (see
# kalvora_layer); <name> names the layer in the message.
function(_kalvora_check_includes name folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/${folder}/*.h" "${PROJECT_SOURCE_DIR}/${folder}/*.cpp")
  foreach(source ${sources})
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]*)[>\"].*$" "\\1\\2"
             header "${line}")
      string(SUBSTRING "${header}" 0 1 quote)
      string(SUBSTRING "${header}" 1 -1 header)
      set(allowed FALSE)
      if(quote STREQUAL "\"")
        # Files beside the source, without a folder, belong to its own layer.
        if(NOT header MATCHES "/")
          set(allowed TRUE)
        endif()
      else()
        _kalvora_starts_with_any(forbidden "${header}" ${KALVORA_FORBIDDEN_SYSTEM_HEADERS})
        if(NOT forbidden)
          set(allowed TRUE)
        endif()
      endif()
      _kalvora_starts_with_any(listed "${header}" ${ARGN})
      if(listed)
        set(allowed TRUE)
      endif()
      if(NOT allowed)
        file(RELATIVE_PATH where "${PROJECT_SOURCE_DIR}" "${source}")
        message(FATAL_ERROR
          "Layering: ${where} includes '${header}', which does not lie below "
          "'${name}' (allowed: ${ARGN}).")
      endif()
    endforeach()
  endforeach()
endfunction()

function(kalvora_layer target)
  cmake_parse_arguments(L "" "" "FOLDERS;LINKS;INCLUDES" ${ARGN})
  _kalvora_check_links(${target} ${L_LINKS})
  foreach(folder ${L_FOLDERS})
    _kalvora_check_includes(${target} ${folder} ${L_INCLUDES})
  endforeach()
endfunction()

# Sets <result> to <directory> and every folder added below it with add_subdirectory.
function(_kalvora_configured_folders result directory)
  set(folders "${directory}")
  get_property(children DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(child ${children})
    _kalvora_configured_folders(below "${child}")
    list(APPEND folders ${below})
  endforeach()
  set(${result} ${folders} PARENT_SCOPE)
endfunction()

# kalvora_layer_folder(<folder> LINKS <allowed link item>... INCLUDES <allowed include>...)
# The same check for a folder of programs (the application, tools, benchmarks, a
# test folder): its sources' includes, and what each target that the folder's
# CMakeLists.txt defines links. A folder that was not configured is skipped.
function(kalvora_layer_folder folder)
  cmake_parse_arguments(L "" "" "LINKS;INCLUDES" ${ARGN})
  _kalvora_configured_folders(configured "${PROJECT_SOURCE_DIR}")
  if(NOT "${PROJECT_SOURCE_DIR}/${folder}" IN_LIST configured)
    return()
  endif()
  get_property(targets DIRECTORY "${PROJECT_SOURCE_DIR}/${folder}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "UTILITY")
      _kalvora_check_links(${target} ${L_LINKS})
    endif()
  endforeach()
  _kalvora_check_includes(${folder} ${folder} ${L_INCLUDES})
endfunction()

function(kalvora_check_layers)
  kalvora_layer(util FOLDERS libutil
    LINKS Imath::Imath Threads::Threads CURL::libcurl
    INCLUDES libutil/)
  kalvora_layer(imageio FOLDERS libimageio
    LINKS util OpenEXR::OpenEXR ZLIB::ZLIB JPEG::JPEG PkgConfig::PQXX ODBC::ODBC PkgConfig::OIIO
    INCLUDES libutil/ libimageio/)
  kalvora_layer(viewer FOLDERS viewer
    LINKS imageio util TIFF::TIFF
    INCLUDES libutil/ libimageio/ viewer/)
  kalvora_layer(render_gl FOLDERS render/gl
    LINKS viewer OpenGL::OpenGL OpenGL::GLX X11::X11 GLEW::GLEW Freetype::Freetype
          Fontconfig::Fontconfig
    INCLUDES libutil/ libimageio/ viewer/ render/gl/ GL/ X11/)
  kalvora_layer(render_d3d FOLDERS render/d3d
    LINKS viewer ${CMAKE_DL_LIBS}
    INCLUDES libutil/ libimageio/ viewer/ render/d3d/ d3d9/)
  # The Direct3D 9 stand-in stands apart from the layers: it knows nothing of the
  # project, and the Direct3D renderer reaches it only through dlopen.
  kalvora_layer(kvd3d9 FOLDERS d3d9
    LINKS Freetype::Freetype Fontconfig::Fontconfig X11::X11 X11::Xext Threads::Threads
    INCLUDES d3d9/ X11/)
  # The programs on top. The application may use every layer and its toolkit; the
  # tools work on images without a window.
  set(gtest GTest::gtest GTest::gmock GTest::gtest_main)
  # The toolkit is found in app/ alone.
  get_directory_property(wx_libraries DIRECTORY "${PROJECT_SOURCE_DIR}/app"
                         DEFINITION wxWidgets_LIBRARIES)
  kalvora_layer_folder(app
    LINKS viewer util render_gl render_d3d shell_parts ${CMAKE_DL_LIBS} ${wx_libraries}
          PkgConfig::GTK3 X11::X11 OpenGL::GLX OpenGL::OpenGL
    INCLUDES libutil/ libimageio/ viewer/ render/gl/ render/d3d/ app/ wx/ gtk/ gdk/ X11/ GL/)
  # kalvora-snapshot draws its pictures with the renderers, off screen.
  kalvora_layer_folder(tools
    LINKS viewer imageio util render_d3d render_gl PkgConfig::OIIO
    INCLUDES libutil/ libimageio/ viewer/ render/d3d/ render/gl/ GL/ X11/ tools/)

  # The tests of a layer use that layer and those below it, and tests/support.
  kalvora_layer_folder(tests/util
    LINKS util test_services test_support ${gtest}
    INCLUDES libutil/ tests/support/)
  kalvora_layer_folder(tests/imageio
    LINKS imageio util test_services test_support test_postgres ZLIB::ZLIB JPEG::JPEG
          ODBC::ODBC PkgConfig::OIIO ${gtest}
    INCLUDES libutil/ libimageio/ tests/support/)
  kalvora_layer_folder(tests/tools
    LINKS imageio util test_services test_postgres PkgConfig::OIIO ${gtest}
    INCLUDES libutil/ libimageio/ tests/support/)
  kalvora_layer_folder(tests/fuzz
    LINKS imageio util
    INCLUDES libutil/ libimageio/ tests/fuzz/)
  kalvora_layer_folder(tests/viewer
    LINKS viewer viewer_fakes viewer_test_support test_services test_postgres TIFF::TIFF ${gtest}
    INCLUDES libutil/ libimageio/ viewer/ tests/support/ tests/viewer/)
  kalvora_layer_folder(tests/gl
    LINKS render_gl test_support ${gtest}
    INCLUDES libutil/ libimageio/ viewer/ render/gl/ tests/support/ tests/gl/ GL/ X11/)
  kalvora_layer_folder(tests/d3d9
    LINKS kvd3d9 test_support ${gtest}
    INCLUDES d3d9/ tests/support/ tests/d3d9/ X11/)
  # The sameness test draws one scene through both renderers and compares the
  # frames, with the OpenGL tests' fixture and the stand-in device's back buffer:
  # the one place where a renderer's tests reach beside their layer.
  kalvora_layer_folder(tests/d3d
    LINKS render_d3d kvd3d9 render_gl test_support ${gtest}
    INCLUDES libutil/ libimageio/ viewer/ render/d3d/ d3d9/ tests/support/ tests/d3d/
             render/gl/ tests/gl/ tests/d3d9/)
  kalvora_layer_folder(tests/gui
    LINKS shell_parts ${gtest}
    INCLUDES libutil/ libimageio/ viewer/ render/gl/ render/d3d/ app/ tests/support/ wx/ gtk/
             gdk/ X11/ GL/)
  # The helpers of every test folder: services with no display, with a display, the
  # database, and the viewer core's fakes.
  kalvora_layer_folder(tests/support
    LINKS viewer Threads::Threads test_services X11::X11 OpenGL::GLX PkgConfig::PQXX
          ${CMAKE_DL_LIBS}
    INCLUDES libutil/ libimageio/ viewer/ tests/support/ GL/ X11/)
  # Within them, what the core's tests use needs no display: no X11 below
  # test_services or the fakes.
  if(TARGET test_services)
    kalvora_layer(test_services LINKS Threads::Threads)
    kalvora_layer(test_postgres LINKS test_services PkgConfig::PQXX ${CMAKE_DL_LIBS})
    kalvora_layer(viewer_fakes LINKS viewer)
  endif()
  # The benchmarks measure the layers below the application with the tests' helpers.
  kalvora_layer_folder(bench
    LINKS util imageio viewer render_gl render_d3d test_services test_support test_postgres
          viewer_fakes benchmark::benchmark ZLIB::ZLIB JPEG::JPEG ODBC::ODBC
    INCLUDES libutil/ libimageio/ viewer/ render/gl/ render/d3d/ d3d9/ tests/support/ GL/ X11/)
endfunction()
