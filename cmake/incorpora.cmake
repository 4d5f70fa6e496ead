# incorpora_file(target name files...): builds the files into the target as byte arrays.
# The generated header "incorporati/<name>.h" declares
#   std::span<const velarco::incorporati::File> velarco::incorporati::<name>();
# each entry holding the file's base name and its bytes.
set(VELARCO_INCORPORA_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/incorpora_genera.cmake")

function(incorpora_file target name)
  set(out_dir "${CMAKE_BINARY_DIR}/generati/incorporati")
  set(out_cpp "${out_dir}/${name}.cpp")
  set(out_h "${out_dir}/${name}.h")
  string(REPLACE ";" "|" lista "${ARGN}")
  add_custom_command(
    OUTPUT "${out_cpp}" "${out_h}"
    COMMAND ${CMAKE_COMMAND} -DNOME=${name} "-DFILES=${lista}" -DOUT_CPP=${out_cpp} -DOUT_H=${out_h}
            -P "${VELARCO_INCORPORA_SCRIPT}"
    DEPENDS ${ARGN} "${VELARCO_INCORPORA_SCRIPT}"
    COMMENT "Building ${name} into ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out_cpp}" "${out_h}")
  target_include_directories(${target} PUBLIC "${CMAKE_BINARY_DIR}/generati")
endfunction()
