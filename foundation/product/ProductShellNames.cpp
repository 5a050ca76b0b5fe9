/*
 * Maps the configured product kind to its fixed set of shell registration names.
 */
#include "foundation/product/ProductShellNames.h"

namespace ProjUtils {

ProductShellNames GetProductShellNames(const ConfigInfo& config) {
  switch (config.GetProductKind()) {
    case kProductKindMabeTilo:
      return {L"tilo_ext", L"{5A7C3E91-2D4B-4E86-BF10-9C2E7A3D5B48}", L"Mabe.Image", L"Tilo", L"Tilo.exe", L"Tilo"};
    case kProductKindKestroDesk:
      // The executable's name comes from the configuration for this kind only; the other rows fix
      // it.
      return {L"kestrodesk_ext", L"{E2B94F16-7C3A-4D59-8A21-3F6C0D9B7E54}", L"KestroDesk.Image",
              L"KestroDesk", config.exeFileName, L"KestroDesk"};
    case kProductKindKestro:
      return {L"kestro_ext", L"{1F6D8B3A-4E92-4C75-9D08-B7A2E5C13F69}", L"Kestro.Image", L"Kestro", L"Kestro.exe", L"Kestro"};
    default:
      // A kind not listed gets the Kestro names but a null roamingFolder, so test that pointer
      // before using it.
      return {L"kestro_ext", L"{1F6D8B3A-4E92-4C75-9D08-B7A2E5C13F69}", L"Kestro.Image", L"Kestro", L"Kestro.exe", nullptr};
  }
}

}  // namespace ProjUtils
