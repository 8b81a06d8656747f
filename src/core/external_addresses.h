#pragma once
// Every real external address the client uses, in one place.
#include <string_view>

namespace velmir {

// Default endpoint of the provider of the default main model ("deepseek-chat").
inline constexpr std::string_view kMainProviderEndpoint = "https://api.deepseek.com/v1";
// Default endpoint of the provider of the default multimodal model ("kimi-k2.5").
inline constexpr std::string_view kMultimodalProviderEndpoint = "https://api.moonshot.cn/v1";
// The mirror of the Python package index used by the second install attempt ("simple" endpoint).
inline constexpr std::string_view kPipMirrorIndex = "https://pypi.tuna.tsinghua.edu.cn/simple";
// The Python project's download page, named in the hints shown when no interpreter is found.
inline constexpr const char* kPythonDownloadUrl = "https://www.python.org/downloads/";

// The public Python package index; the update check reads the agent package's JSON document there.
inline constexpr std::string_view kPackageIndexUrl = "https://pypi.org";

// Where the client's disk images are published, in the order the download tries them.
inline constexpr std::string_view kMakerSiteUrl = "https://velmir.ai";
inline constexpr std::string_view kCodeHostRawUrl = "https://raw.githubusercontent.com/velmir-ai/velmir";
inline constexpr std::string_view kCodeHostRepoUrl = "https://github.com/velmir-ai/velmir";
inline constexpr std::string_view kCodeHostProxyUrl = "https://ghfast.top/";
inline constexpr std::string_view kCodeHostCdnUrl = "https://cdn.jsdelivr.net/gh/velmir-ai/velmir";

}  // namespace velmir
