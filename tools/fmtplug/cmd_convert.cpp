// fmtplug convert IN OUT [--page N] [--bpp N] [--gray] [--quality N] [--level N] [--interlace]
// [--dpi X[,Y]] [--text KEY=VALUE ...]: decodes IN (through the module, or a Netpbm file read here)
// and writes OUT in the format its extension names. The decode's properties are carried over; the
// options override them. A GIF OUT takes every page unless --page picks one; %d in OUT writes every
// page to its own file. OUT is replaced only when the module answered success.
#include "commands.h"
#include "conversion.h"

int RunConvert(const CommandContext &context, const CommandArgs &arguments)
{
    if (IsBatchConvert(arguments)) return RunBatchConvert(context, arguments);
    CommandArgs args = arguments;
    Conversion conversion;
    conversion.pagesTogether = true;
    conversion.autoOrient = TakeFlag(&args, "--auto-orient");
    std::string error;
    if (!TakePage(&args, &conversion, &error) || !TakeSaveOptions(&args, &conversion.options, &error) ||
        !TakeOperands("convert", &args, &error))
        return ReportUsageError(error);
    if (args.size() != 2) return ReportUsage("convert");
    conversion.input = args[0];
    conversion.output = args[1];
    return RunConversion(context, conversion);
}
