/* The resource ids the programs' .rc files and their code agree on. Plain #defines, so that
   windres includes this file as well as the C++. Every one is of type "BIN" but the package
   ("ZIP") and the launcher's icon; earlier installers carry the same ids. */
#ifndef ORVIK_RESOURCES_RESOURCE_IDS_H
#define ORVIK_RESOURCES_RESOURCE_IDS_H

/* Every program. */
#define ORVIK_RES_PRODUCT_CONFIG 104
#define ORVIK_RES_UI_TEXTS 110
#define ORVIK_RES_LOG_PUBLIC_KEY 120
/* The installer and the uninstaller: the skin's layouts, zipped. */
#define ORVIK_RES_SKIN_ZIP 111

/* The installer's payload. */
#define ORVIK_RES_LAUNCHER 106
#define ORVIK_RES_UNINSTALLER 107
#define ORVIK_RES_7Z_LIBRARY 109
/* Only in an offline installer's unzip source and in tests: the package itself. */
#define ORVIK_RES_PACKAGE_ZIP 133

/* The launcher: the product icon, shown in its "updating" notice. */
#define ORVIK_RES_LAUNCHER_ICON 102

#endif
