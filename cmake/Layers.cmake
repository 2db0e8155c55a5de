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

function(kalvora_layer target)
  cmake_parse_arguments(L "" "" "FOLDERS;LINKS;INCLUDES" ${ARGN})
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(links ${target} ${property})
    if(NOT links)
      continue()
    endif()
    foreach(link ${links})
      # Generator expressions name the same targets again for the export sets.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(NOT link IN_LIST L_LINKS)
        message(FATAL_ERROR
          "Layering: '${target}' links '${link}', which does not lie below it "
          "(allowed: ${L_LINKS}).")
      endif()
    endforeach()
  endforeach()

  foreach(folder ${L_FOLDERS})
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
        _kalvora_starts_with_any(listed "${header}" ${L_INCLUDES})
        if(listed)
          set(allowed TRUE)
        endif()
        if(NOT allowed)
          file(RELATIVE_PATH where "${PROJECT_SOURCE_DIR}" "${source}")
          message(FATAL_ERROR
            "Layering: ${where} includes '${header}', which does not lie below "
            "'${target}' (allowed: ${L_INCLUDES}).")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

function(kalvora_check_layers)
  kalvora_layer(util FOLDERS libutil
    LINKS Imath::Imath Threads::Threads CURL::libcurl
    INCLUDES libutil/)
  kalvora_layer(imageio FOLDERS libimageio
    LINKS util OpenEXR::OpenEXR ZLIB::ZLIB JPEG::JPEG PkgConfig::PQXX ODBC::ODBC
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
  if(NOT TARGET viewer_test_support)
    return()
  endif()
  # The core's tests and their fixtures link only the core, and the test services
  # that need no display (temporary folders, HTTP and PostgreSQL servers).
  kalvora_layer(viewer_test_support FOLDERS tests/viewer
    LINKS viewer GTest::gtest
    INCLUDES libutil/ libimageio/ viewer/ tests/support/)
  kalvora_layer(test_services LINKS Threads::Threads)
  kalvora_layer(test_postgres LINKS test_services PkgConfig::PQXX ${CMAKE_DL_LIBS})
  get_property(core_tests DIRECTORY "${PROJECT_SOURCE_DIR}/tests/viewer" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(test ${core_tests})
    kalvora_layer(${test}
      LINKS viewer viewer_test_support test_services test_postgres TIFF::TIFF
            GTest::gtest GTest::gmock GTest::gtest_main)
  endforeach()
endfunction()
