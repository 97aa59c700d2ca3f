// Command lines (arguments separated by NUL bytes) through the option
// parser with the options the executable defines.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "host/option_set.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    // Each NUL ends an argument, even an empty one: the bytes a, NUL, NUL, b give "a", "" and "b".
    if (data[i] == 0) {
      args.push_back(std::move(current));
      // A moved-from string has no promised content, so it is cleared before being filled again.
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  // Bytes after the last NUL form a final argument; input ending in NUL adds no empty one.
  if (!current.empty()) args.push_back(std::move(current));

  // Takes the parser's messages and usage text in memory.
  std::ostringstream output;
  velk::host::OptionSet set("velk", &output);
  std::string listen, dataDir, tokenFile, accountsFile;
  bool noBrowser = false, generate = false;
  set.addText("listen", &listen, "127.0.0.1:4280", "HTTP 监听地址");
  set.addText("data-dir", &dataDir, "", "工作区数据目录");
  set.addText("access-token-file", &tokenFile, "", "服务器访问口令文件");
  set.addSwitch("no-browser", &noBrowser, false, "仅启动服务，不打开浏览器");
  set.addText("accounts-file", &accountsFile, "", "服务器独立账号 JSON 配置");
  set.addSwitch("generate-access-token", &generate, false, "生成一个账号口令及其 SHA-256 摘要后退出");
  (void)set.parse(args);
  (void)set.rest();
  return 0;
}
