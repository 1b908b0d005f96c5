# Development code-signing identity and signing of built libraries.
#
# At build time a development CA and a code-signing leaf (extended key usage
# codeSigning, OU used as team identifier) are made with the openssl command
# into ${LXFB_DEVID_DIR}. lx_codesign(<target>) signs the target's output
# file after every link with `lxcodesign sign`. Tests trust the CA by putting
# ${LXFB_DEVID_CA} into their temporary root's trust store.
include_guard(GLOBAL)

find_program(LXFB_OPENSSL_EXECUTABLE openssl REQUIRED)

set(LXFB_DEVID_DIR ${CMAKE_BINARY_DIR}/devid CACHE INTERNAL "development signing identity folder")
set(LXFB_DEVID_CA ${LXFB_DEVID_DIR}/dev-ca.pem CACHE INTERNAL "development CA certificate")
set(LXFB_DEVID_CA_KEY ${LXFB_DEVID_DIR}/dev-ca-key.pem CACHE INTERNAL "development CA key")
set(LXFB_DEVID_KEY ${LXFB_DEVID_DIR}/dev-signing-key.pem CACHE INTERNAL "development signing key")
set(LXFB_DEVID_CERT ${LXFB_DEVID_DIR}/dev-signing-cert.pem CACHE INTERNAL "development signing certificate")
set(LXFB_DEVID_CHAIN ${LXFB_DEVID_DIR}/dev-chain.pem CACHE INTERNAL "certificates carried with the signature")
set(LXFB_DEVID_SIGNER_CN "Lumorandix Development Code Signing" CACHE INTERNAL "common name of the development signer")
set(LXFB_DEVID_TEAM_ID "LXDEVTEAM1" CACHE INTERNAL "team identifier of the development signer")
set(LXFB_DEVID_CA_CN "Lumorandix Development CA" CACHE INTERNAL "common name of the development CA")

file(MAKE_DIRECTORY ${LXFB_DEVID_DIR})

# Keys come from genpkey -quiet and certificates from req -x509 (which signs
# the leaf with -CA), so the build prints no key-generation progress.
add_custom_command(
  OUTPUT ${LXFB_DEVID_CA} ${LXFB_DEVID_CA_KEY}
  COMMAND ${LXFB_OPENSSL_EXECUTABLE} genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:2048
          -out ${LXFB_DEVID_CA_KEY}
  COMMAND ${LXFB_OPENSSL_EXECUTABLE} req -x509 -key ${LXFB_DEVID_CA_KEY} -sha256 -days 3650
          -out ${LXFB_DEVID_CA}
          -subj "/CN=${LXFB_DEVID_CA_CN}/O=Lumorandix Development"
          -addext "basicConstraints=critical,CA:TRUE"
          -addext "keyUsage=critical,keyCertSign,cRLSign"
  WORKING_DIRECTORY ${LXFB_DEVID_DIR}
  COMMENT "Development code-signing CA"
  VERBATIM)

add_custom_command(
  OUTPUT ${LXFB_DEVID_KEY} ${LXFB_DEVID_CERT} ${LXFB_DEVID_CHAIN}
  COMMAND ${LXFB_OPENSSL_EXECUTABLE} genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:2048
          -out ${LXFB_DEVID_KEY}
  COMMAND ${LXFB_OPENSSL_EXECUTABLE} req -x509 -key ${LXFB_DEVID_KEY} -sha256 -days 3650 -set_serial 2
          -subj "/CN=${LXFB_DEVID_SIGNER_CN}/OU=${LXFB_DEVID_TEAM_ID}/O=Lumorandix Development"
          -CA ${LXFB_DEVID_CA} -CAkey ${LXFB_DEVID_CA_KEY}
          -addext "basicConstraints=critical,CA:FALSE"
          -addext "keyUsage=critical,digitalSignature"
          -addext "extendedKeyUsage=critical,codeSigning"
          -addext "subjectKeyIdentifier=hash"
          -addext "authorityKeyIdentifier=keyid:always"
          -out ${LXFB_DEVID_CERT}
  COMMAND ${CMAKE_COMMAND} -E copy ${LXFB_DEVID_CA} ${LXFB_DEVID_CHAIN}
  DEPENDS ${LXFB_DEVID_CA} ${LXFB_DEVID_CA_KEY}
  WORKING_DIRECTORY ${LXFB_DEVID_DIR}
  COMMENT "Development code-signing identity"
  VERBATIM)

if(NOT TARGET lx_devid)
  add_custom_target(lx_devid ALL
    DEPENDS ${LXFB_DEVID_CA} ${LXFB_DEVID_KEY} ${LXFB_DEVID_CERT} ${LXFB_DEVID_CHAIN})
endif()

# lx_codesign(<target>): sign the target's file after each link. The tool
# target `lxcodesign` may be defined after the caller; dependencies between
# targets are resolved when the build system is generated.
#
# Called from the folder that defines the target, the signing is a
# POST_BUILD step, so nothing that depends on the target ever sees it
# unsigned. CMake attaches such steps only in the defining folder; called
# from elsewhere, a target <target>_codesign signs it instead, and users of
# the signed file must depend on that target.
function(lx_codesign target)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "lx_codesign: no target ${target}")
  endif()
  get_property(_signed TARGET ${target} PROPERTY LXFB_CODESIGNED)
  if(_signed)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY LXFB_CODESIGNED TRUE)
  set(_sign_command $<TARGET_FILE:lxcodesign> sign
      --key ${LXFB_DEVID_KEY} --cert ${LXFB_DEVID_CERT} --chain ${LXFB_DEVID_CHAIN}
      $<TARGET_FILE:${target}>)
  get_target_property(_target_dir ${target} SOURCE_DIR)
  if(_target_dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    add_dependencies(${target} lxcodesign lx_devid)
    # A new identity relinks the target, and so signs it again.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${LXFB_DEVID_CERT})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${_sign_command}
      COMMENT "Signing ${target}"
      VERBATIM)
  else()
    set(_stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.codesign.stamp)
    add_custom_command(OUTPUT ${_stamp}
      COMMAND ${_sign_command}
      COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
      DEPENDS ${target} lxcodesign lx_devid $<TARGET_FILE:${target}> ${LXFB_DEVID_CERT}
      COMMENT "Signing ${target}"
      VERBATIM)
    add_custom_target(${target}_codesign ALL DEPENDS ${_stamp})
  endif()
endfunction()
