# Where `cmake --install` puts the product, relative to the prefix. The
# prefix is a product root: the plug-in finds everything under
# $LUMORANDIX_ROOT at the places the product fixes (its common folder), and
# the tools in <prefix>/bin find the common folder beside them.
include_guard(GLOBAL)

set(LXFB_INSTALL_COMMONDIR "Library/Application Support/Lumorandix/common")
set(LXFB_INSTALL_LIBDIR "${LXFB_INSTALL_COMMONDIR}/lib")        # plug-in, platform libraries
set(LXFB_INSTALL_ENGINEDIR "${LXFB_INSTALL_LIBDIR}/LXFBE")      # the feedback engine
set(LXFB_INSTALL_TRUSTDIR "${LXFB_INSTALL_COMMONDIR}/trust")    # code-signing anchors
set(LXFB_INSTALL_CONFDIR "${LXFB_INSTALL_COMMONDIR}/conf")      # settings files
set(LXFB_INSTALL_BINDIR "bin")
set(LXFB_INSTALL_INCLUDEDIR "include")
set(LXFB_INSTALL_PKGCONFIGDIR "lib/pkgconfig")
# Programs in bin/ reach the libraries of the common folder when installed,
# and build/lib in the build tree (the same run path serves both).
set(LXFB_TOOL_INSTALL_RPATH "\$ORIGIN/../${LXFB_INSTALL_LIBDIR};\$ORIGIN/../lib")
