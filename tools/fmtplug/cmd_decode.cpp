// fmtplug decode FILE OUT [--page N] [--scale 1/N]: decodes a page of FILE and writes it in the format OUT names
// (PPM or PGM written here, any format the module writes through the module). An OUT holding %d
// writes every page, %d standing for the page number from 0.
#include "commands.h"
#include "conversion.h"

int RunDecode(const CommandContext &commandContext, const CommandArgs &arguments)
{
    CommandArgs args = arguments;
    CommandContext context = commandContext;
    Conversion conversion;
    conversion.autoOrient = TakeFlag(&args, "--auto-orient");
    std::string error;
    if (!TakePage(&args, &conversion, &error) || !TakeScale(&args, &context, &error) ||
        !TakeOperands("decode", &args, &error))
        return ReportUsageError(error);
    if (args.size() != 2) return ReportUsage("decode");
    conversion.input = args[0];
    conversion.output = args[1];
    return RunConversion(context, conversion);
}
