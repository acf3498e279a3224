#pragma once
// A picture downloaded from a public address: the fetch under the remote
// policy, the kind decided by the bytes (never by the server's claim), and a
// file name made from the address.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"
#include "remote/remote_client.h"

namespace pw {

namespace remote_image_message {
inline constexpr std::string_view kClientUnavailable = "无法初始化图片下载";
inline constexpr std::string_view kTimeout = "下载超时，请重试";
inline constexpr std::string_view kRedirect = "图片重定向无效或次数过多";
inline constexpr std::string_view kSendFailed = "无法下载图片，请检查网络或网站访问限制";
inline constexpr std::string_view kStatusPrefix = "网站未提供图片（HTTP ";
inline constexpr std::string_view kTooLarge = "网页图片不能超过 64 MB";
inline constexpr std::string_view kPageType = "此地址未返回支持的图片；可改为拖入网页链接";
inline constexpr std::string_view kReadFailed = "图片下载未完成，请重试";
inline constexpr std::string_view kNotAPicture = "下载内容不是支持的图片格式";
inline constexpr std::string_view kDamaged = "下载的图片已损坏或格式无效";
inline constexpr std::string_view kZeroSize = "图片尺寸无效";
inline constexpr std::string_view kTaskLost = "网页图片下载任务中断";
inline constexpr std::string_view kDefaultStem = "网页图片";
}  // namespace remote_image_message

inline constexpr std::size_t kMaxRemoteImageBytes = 67'108'864;
// 30 s per request and per read; the whole download at most 10 minutes.
inline constexpr RemoteLimits kRemoteImageLimits{std::chrono::seconds(10), std::chrono::seconds(30),
                                                 std::chrono::minutes(10)};

struct DownloadedImage {
    std::string name;
    std::string bytes;
};

// The stored extension ("avif", "png", "jpg", "gif", "webp", "bmp") or the
// refusal text.
Result<std::string> sniff_remote_image(std::string_view bytes);

std::string name_remote_image(const Url& final_url, std::string_view extension);

// The lower-cased media type before any ";", or none when the header is
// absent or holds a byte outside visible ASCII and tab.
std::optional<std::string> content_type_essence(const std::optional<std::string>& value);

Result<DownloadedImage> download_remote_image(std::string_view url, const RemotePolicy& policy,
                                              const RemoteLimits& limits = kRemoteImageLimits);

}  // namespace pw
