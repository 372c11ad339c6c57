#include "help.h"

#include <cstdio>
#include <cstring>

#include "memory_need.h"

namespace {

struct CommandHelp {
    const char *name;
    const char *text;
};

const char kExitStatus[] =
    "exit status:\n"
    "  0  success\n"
    "  1  error (a file cannot be read or written, the module refuses it, the module cannot be loaded)\n"
    "  2  usage error (unknown command, a value out of range, OUT naming no format, missing or extra\n"
    "     arguments)\n"
    "  3  output written from damaged input (a warning names each damaged page)\n"
    "  4  refused: decoding the file's pages (and converting them) needs more memory than\n"
    "     the bound --max-memory sets; nothing was decoded or written\n";

const CommandHelp kHelp[] = {
    {"formats",
     "usage: fmtplug formats [--json]\n"
     "Lists the formats the module serves: name, file-name patterns, signature and capability flags.\n"
     "\n"
     "  --json  print the list as JSON\n"},
    {"info",
     "usage: fmtplug info FILE... [--json]\n"
     "Describes each FILE: its format with the signature pattern it matched (and the file's own\n"
     "bytes where the pattern offers choices, as GIF8{7,9}a does), its pages with size, pixel kind,\n"
     "colour count, page flags by name and properties, texts by keyword (Title, Comment, ...) as well\n"
     "as key; for animations the loop count and each page's delay; pages decoded from damaged data\n"
     "are marked. A file that cannot be read is reported and the others are still described; the\n"
     "exit status is then 1.\n"
     "\n"
     "  --json  print JSON, with the same: one object for one FILE, an array of objects for several\n"},
    {"decode",
     "usage: fmtplug decode FILE OUT [--page N]\n"
     "Decodes a page of FILE and writes it in the format OUT's extension names: PPM (.ppm, .pnm),\n"
     "PGM (.pgm), PAM (.pam), or any format the module writes (.png, .gif, .jng, .jpg). FORMAT:OUT names\n"
     "the format whatever the name (png:- is PNG on standard output); - alone is PPM on standard output.\n"
     "An OUT holding %d writes every page, %d standing for the page number from 0. Alpha and samples of\n"
     "more than 8 bits are kept where OUT holds them; what it cannot hold is named on standard error.\n"
     "\n"
     "  --page N  the page to write, from 0 (default 0)\n"},
    {"convert",
     "usage: fmtplug convert IN OUT [--page N] [--bpp N] [--gray] [--quality N] [--level N] [--interlace]\n"
     "                      [--dpi X[,Y]] [--text KEY=VALUE ...]\n"
     "Re-encodes IN (any format the module reads, or PBM, PGM, PPM, plain or binary, maxval up to\n"
     "65535, or PAM with or without alpha) in the format OUT's extension names, as decode does (alpha\n"
     "and deep samples kept where OUT holds them): PPM, PGM, PAM or a format of the module. The decoded page's properties are carried over and the\n"
     "options override them; an option the format does not read is named in a warning. A GIF OUT takes\n"
     "every page of IN unless --page picks one; %d in OUT writes every page to its own file. OUT is\n"
     "replaced only when the module answered success.\n"
     "\n"
     "  --page N          the page of IN to convert, from 0 (default 0; a GIF OUT: every page)\n"
     "  --bpp N           bits per pixel to save (PNG: 1, 2, 4, 8, 16, 24, 32, 48, 64; JPEG, JNG: 8, 24)\n"
     "  --gray            save as grey levels\n"
     "  --quality N       JPEG and JNG quality, 1 to 100 (default 75)\n"
     "  --level N         PNG compression level, 1 to 10 (deflate level 0 to 9; default 7)\n"
     "  --interlace       write an interlaced (Adam7) PNG\n"
     "  --dpi X[,Y]       PNG and JNG resolution in dots per inch (Y defaults to X)\n"
     "  --text KEY=VALUE  store a PNG or JNG text; KEY one of Title, Author, Description, Copyright,\n"
     "                    Creation Time, Software, Disclaimer, Warning, Source, Comment, Annotation\n"
     "                    (repeatable)\n"},
    {"pages",
     "usage: fmtplug pages FILE [insert POS IMAGE [--page N] | delete N | move FROM TO]\n"
     "Lists the pages of FILE, or edits the pages of a GIF. An edit runs on a copy beside FILE, which\n"
     "replaces FILE only when the module answered success.\n"
     "\n"
     "  insert POS IMAGE  insert a page made from IMAGE before page POS (POS = page count appends)\n"
     "  --page N          with insert: the page of IMAGE to take, from 0 (default 0)\n"
     "  delete N          delete page N\n"
     "  move FROM TO      move page FROM to position TO\n"},
};

}  // namespace

void PrintGeneralHelp(std::FILE *out)
{
    std::fprintf(out,
                 "usage: fmtplug [--module PATH] [--quiet] [--max-memory MIB] COMMAND [ARGUMENTS]\n"
                 "       fmtplug COMMAND --help\n"
                 "       fmtplug --help | --version\n"
                 "Reads and writes PNG, GIF, JNG and JPEG files through the fmtplug plug-in module.\n"
                 "\n"
                 "commands:\n"
                 "  formats  list the formats the module serves\n"
                 "  info     describe the pages and properties of image files\n"
                 "  decode   write a page, or every page, in the format OUT names\n"
                 "  convert  re-encode an image in the format OUT's extension names\n"
                 "  pages    list the pages of a file; insert, delete or move GIF pages\n"
                 "\n"
                 "options:\n"
                 "  --module PATH  load the module from PATH\n"
                 "  -q, --quiet    no progress bar (one is shown on a terminal for work that lasts\n"
                 "                 half a second or more)\n"
                 "  --max-memory MIB\n"
                 "                 the most memory, in MiB, that decoding a file's pages and converting\n"
                 "                 them may take; files that would need more are refused before\n"
                 "                 anything is decoded (default %u)\n"
                 "  -h, --help     print this help (COMMAND --help: the command's options)\n"
                 "  --version      print the tool's version and the module's interface version\n"
                 "\n"
                 "The module is loaded from --module PATH, else from $FMTPLUG_MODULE, else as %s\n"
                 "beside the program, in the library folder relative to it, or in %s.\n"
                 "\n%s",
                 kDefaultMaxMemoryMiB, FMTPLUG_MODULE_NAME, FMTPLUG_INSTALL_LIBDIR, kExitStatus);
}

bool PrintCommandHelp(const std::string &command, std::FILE *out)
{
    for (const CommandHelp &h : kHelp)
        if (command == h.name) {
            std::fprintf(out, "%s\n%s", h.text, kExitStatus);
            return true;
        }
    return false;
}

bool WantsHelp(const std::vector<std::string> &args)
{
    for (const std::string &a : args)
        if (a == "--help" || a == "-h") return true;
    return false;
}
