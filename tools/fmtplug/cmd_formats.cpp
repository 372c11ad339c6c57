// fmtplug formats [--json]: the formats the module publishes, exactly as it publishes them.
#include <cstdio>

#include "commands.h"

namespace {

// Walks the signature up to its first zero byte, without consulting SignatureLength; a null or
// empty signature gives an empty string. Bytes 0x42 0x4D come out as "42 4D".
std::string SignatureHex(const FormatInfo &info)
{
    std::string hex;
    // Holds the longest piece exactly: a space, two hex digits and the terminating zero.
    char byte[4];
    for (const uint8_t *p = info.Signature; p && *p; ++p) {
        std::snprintf(byte, sizeof byte, "%s%02X", hex.empty() ? "" : " ", *p);
        hex += byte;
    }
    return hex;
}

// Stops where SignatureHex does, but loses detail: bytes outside 32 to 126 become '.', so 0x89
// 0x50 reads ".P". PrintJson therefore emits both forms.
std::string SignatureText(const FormatInfo &info)
{
    std::string text;
    for (const uint8_t *p = info.Signature; p && *p; ++p) text += (*p >= 32 && *p < 127) ? char(*p) : '.';
    return text;
}

void PrintJson(const CommandContext &context)
{
    std::printf("[\n");
    for (size_t i = 0; i < context.formats.size(); ++i) {
        const FormatInfo &f = context.formats[i].info;
        // The index printed is the entry's own; the loop counter only decides the comma, which
        // JSON forbids after the last element.
        std::printf("  {\"index\": %u, \"size\": %u, \"fourcc\": %s, \"fourccValue\": %u, \"name\": %s, "
                    "\"extensions\": %s, \"kind\": %u, \"signatureLength\": %u, \"spare\": %d, "
                    "\"signature\": %s, \"signatureBytes\": %s, \"flags\": %u}%s\n",
                    context.formats[i].index, f.Size, JsonString(FourCCText(f.FourCC)).c_str(), f.FourCC,
                    JsonString(f.Name).c_str(), JsonString(f.Extensions).c_str(), f.Kind, f.SignatureLength, f.Spare,
                    JsonString(SignatureText(f)).c_str(), JsonString(SignatureHex(f)).c_str(), f.Flags,
                    i + 1 < context.formats.size() ? "," : "");
    }
    std::printf("]\n");
}

void PrintText(const CommandContext &context)
{
    std::printf("module interface version 0x%04X, %zu formats\n", context.api.GetVersion(), context.formats.size());
    for (const FormatEntry &e : context.formats) {
        const FormatInfo &f = e.info;
        // The widths pad short names and extensions but do not cut long ones, which push the later
        // columns right.
        std::printf("%u  %s  %-28s %-20s kind %u  flags 0x%04X  signature %s (%u bytes)\n", e.index,
                    FourCCText(f.FourCC).c_str(), f.Name, f.Extensions, f.Kind, f.Flags, SignatureHex(f).c_str(),
                    f.SignatureLength);
    }
}

}  // namespace

int RunFormats(const CommandContext &context, const CommandArgs &arguments)
{
    // Works on a copy, because taking --json out changes the list; whatever is left after that is
    // refused, as the command has no operands.
    CommandArgs args = arguments;
    bool json = TakeFlag(&args, "--json");
    std::string error;
    if (!TakeOperands("formats", &args, &error)) return ReportUsageError(error);
    if (!args.empty()) return ReportUsage("formats");
    json ? PrintJson(context) : PrintText(context);
    return 0;
}
