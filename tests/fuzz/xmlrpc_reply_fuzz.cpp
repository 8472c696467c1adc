// Any XML-RPC reply through the readers a caller uses on it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "net/web_service_request.h"

// Loads the input as the reply of one request object, then runs the string, array, number, flag
// and fault readers over it. Their results are dropped, so a reply lacking what a reader asks for
// is no failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qor::CWebServiceRequest request;
  request.Init(qor::fuzz::WideText(data, size));
  CStringW text;
  request.GetString(text);
  request.GetString(text, L"a", L"b");
  request.GetString(text, L"q\"uote");
  std::vector<CStringW> values;
  request.GetArray(values);
  request.GetArray(values, L"list");
  int number = 0;
  request.GetInt(&number, L"n");
  bool flag = false;
  request.GetBool(&flag, L"yes");
  unsigned dword = 0;
  request.GetDWORD(dword, L"big");
  if (request.IsFault()) request.GetFaultData(&number, text);
  return 0;
}
