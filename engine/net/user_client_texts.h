#pragma once
// Reasons the user-service clients give, shared by the local and the remote one.
namespace gxlib::net {

inline constexpr const char* kClientClosedText = "用户服务客户端已关闭";
inline constexpr const char* kNotLoggedInText = "用户尚未登录";
inline constexpr const char* kEmptyCredentialsText = "用户名或密码不能为空";
inline constexpr const char* kWrongPasswordText = "用户名或密码错误";
// Short error code of a refused password, as an OpenID Connect service gives it.
inline constexpr const char* kInvalidGrantCode = "invalid_grant";

}  // namespace gxlib::net
