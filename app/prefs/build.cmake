# The interface texts live in one UTF-8 table for translators; the build turns
# it into constants of the library.
set(VK_TRANSLATIONS_TSV ${CMAKE_CURRENT_LIST_DIR}/translations.tsv)
set(VK_TRANSLATIONS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/translations.cmake)
set(VK_TRANSLATIONS_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/translation_tables.cpp)
add_custom_command(
  OUTPUT ${VK_TRANSLATIONS_CPP}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${VK_TRANSLATIONS_TSV} -DOUTPUT=${VK_TRANSLATIONS_CPP} -P ${VK_TRANSLATIONS_SCRIPT}
  DEPENDS ${VK_TRANSLATIONS_TSV} ${VK_TRANSLATIONS_SCRIPT}
  COMMENT "Generating the translation tables"
  VERBATIM)
target_sources(vk_prefs PRIVATE ${VK_TRANSLATIONS_CPP})
