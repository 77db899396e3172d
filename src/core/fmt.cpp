// {fmt}'s compiled functions, once for the whole program. Outside Release
// builds the sources include {fmt} without FMT_HEADER_ONLY and call these
// instead of compiling a copy each (seconds per source); linked in like the
// rest of the library, so no shared library is loaded. Release builds keep
// {fmt} header-only (CMakeLists.txt), and this file is empty there.
#ifndef FMT_HEADER_ONLY
#include <fmt/format-inl.h>

#include <locale>

FMT_BEGIN_NAMESPACE
namespace detail {

template auto dragonbox::to_decimal(float x) noexcept -> dragonbox::decimal_fp<float>;
template auto dragonbox::to_decimal(double x) noexcept -> dragonbox::decimal_fp<double>;

template locale_ref::locale_ref(const std::locale& loc);
template auto locale_ref::get<std::locale>() const -> std::locale;

template auto thousands_sep_impl(locale_ref) -> thousands_sep_result<char>;
template auto decimal_point_impl(locale_ref) -> char;
template void vformat_to(buffer<char>&, string_view, basic_format_args<FMT_BUFFER_CONTEXT(char)>, locale_ref);

}  // namespace detail
FMT_END_NAMESPACE
#endif
