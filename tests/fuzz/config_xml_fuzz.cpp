// Any bytes as config.xml: loaded, then the items and the site section a
// caller reads.
#include <cstddef>
#include <cstdint>

#include "config/config.h"
#include "config/config_test_hooks.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = qor::fuzz::WriteScratchFile("config.xml", data, size);
  qor::testing::SetConfigFileForTesting(path);
  qor::CConfig config;
  if (FAILED(config.LoadCachedFile())) return 0;
  CStringW value;
  config.GetConfigItemBySite(CStringW(L"WebServiceURL"), value, L"1");
  config.GetConfigItemByLang(CStringW(L"WebServiceURL"), value, L"1");
  CStringW section;
  config.LoadSiteXMLSection(CStringW(L"1"), CStringW(L"1"), section);
  return 0;
}
