// --scale 1/N for decode and info: JPEG pages decoded at a fraction of their size through the DCT.
#include "commands.h"

namespace {

struct ScaleChoice {
    const char *text;
    uint32_t option;
};

// "1" and "1/1" both give 0, the value ScaleRefusal takes as no scaling, so asking for full size
// is accepted with every format.
const ScaleChoice kScales[] = {{"1", 0}, {"1/1", 0}, {"1/2", FMT_OPT_SCALE_1_2}, {"1/4", FMT_OPT_SCALE_1_4},
                               {"1/8", FMT_OPT_SCALE_1_8}};

}  // namespace

bool TakeScale(CommandArgs *args, CommandContext *context, std::string *error)
{
    std::string text;
    if (!TakeOption(args, "--scale", &text)) return true;
    // The text has to match an entry exactly: "1/4" is found, while "2/8" falls through to the
    // error and leaves decodeScale as it was.
    for (const ScaleChoice &choice : kScales)
        if (text == choice.text) {
            context->decodeScale = choice.option;
            return true;
        }
    *error = "--scale takes 1/2, 1/4 or 1/8 (or 1), not '" + text + "'";
    return false;
}

std::string ScaleRefusal(const CommandContext &context, const FormatEntry &format)
{
    // An empty string means there is nothing to refuse.
    if (context.decodeScale == 0 || format.info.FourCC == FMT_FOURCC('J', 'P', 'G', ' ')) return "";
    return std::string("--scale decodes JPEG files only; this is ") + format.info.Name;
}
