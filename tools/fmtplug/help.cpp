/*
 * Prints the usage texts and finds out whether an argument list asks for them. The texts are
 * constants built into the program: a table with one entry for each command, a block of exit
 * statuses shared by both printers, and the general usage, a format string filled in as it is
 * printed. WantsHelp only reads the arguments, so a caller can ask it first and then choose a
 * printer; main does so before it loads the module, and help thus works where no module can be
 * found.
 */
#include "help.h"

#include <cstdio>
#include <cstring>

#include "memory_need.h"

namespace {

// One command's help, looked up by name. Both pointers refer to string literals, which live as
// long as the program, so an entry owns nothing and can be copied freely.
struct CommandHelp {
    // Compared as a whole word and with case, so it must be spelled exactly as in main.cpp's
    // command table. A command listed there but not here would run, yet asking for its help would
    // end in "unknown command".
    const char *name;
    // The finished text, ending in a newline. It is printed through %s, so a percent sign stands
    // for itself and needs no doubling: decode's "%03d" and "%%" reach the user as written here.
    const char *text;
};

// Follows the general help and each command's help, so the statuses are worded once. The numbers
// are plain text: ReportError's 1 and the constants kExitUsage and kExitMemory live elsewhere, and
// a change to one of them has to be repeated here by hand.
const char kExitStatus[] =
    "exit status:\n"
    "  0  success\n"
    "  1  error (a file cannot be read or written, the module refuses it, the module cannot be loaded)\n"
    "  2  usage error (unknown command or option, a value out of range, a --bpp or --gray the output\n"
    "     format does not take, OUT naming no format, missing or extra arguments)\n"
    "  3  damaged input: output written from it, or info --check found it (a warning names each\n"
    "     damaged page)\n"
    "  4  refused: decoding the file's pages (and converting them) needs more memory than\n"
    "     the bound --max-memory sets; nothing was decoded or written\n";

// The array takes its size from its entries and the lookup walks all of it, so a new command needs
// just one more entry. The usage lines overlap with the short ones in main.cpp's table, which are
// printed on a usage error, so a new option has to be considered in both. Ranges and defaults are
// typed out too, and nothing here ties them to the code that checks them.
const CommandHelp kHelp[] = {
    {"formats",
     "usage: fmtplug formats [--json]\n"
     "Lists the formats the module serves: name, file-name patterns, signature and capability flags.\n"
     "\n"
     "  --json  print the list as JSON\n"},
    {"info",
     "usage: fmtplug info FILE... [--check] [--json] [--scale 1/N]\n"
     "Describes each FILE from its headers, without decoding a pixel: its format with the signature\n"
     "pattern it matched (and the file's own bytes where the pattern offers choices, as GIF8{7,9}a\n"
     "does), and its pages with size and pixel kind. FILE may also be PBM, PGM, PPM or PAM. A file\n"
     "that cannot be read is reported and the others are still described; the exit status is then 1.\n"
     "\n"
     "  --check  decode every page too, and add what only decoding gives: colour count, page flags by\n"
     "           name and properties, texts by keyword (Title, Comment, ...) as well as key, for\n"
     "           animations the loop count and each page's delay. A page that cannot be decoded is\n"
     "           named (exit status 1), one decoded from damaged data is marked and warned of (exit\n"
     "           status 3)\n"
     "  --json   print JSON, with the same: one object for one FILE, an array of objects for several\n"
     "  --scale 1/N  describe (and with --check decode) JPEG pages at 1/2, 1/4 or 1/8 of their size\n"},
    {"decode",
     "usage: fmtplug decode FILE OUT [--page N] [--scale 1/N] [--auto-orient]\n"
     "Decodes a page of FILE and writes it in the format OUT's extension names: PPM (.ppm, .pnm),\n"
     "PGM (.pgm), PAM (.pam), or any format the module writes (.png, .gif, .jng, .jpg). FORMAT:OUT names\n"
     "the format whatever the name (png:- is PNG on standard output); - alone is PPM on standard output.\n"
     "An OUT with a page number in printf's form writes every page: %d stands for the page number from\n"
     "0, %03d for the same padded with zeros to 3 digits (p%03d.png: p000.png, p001.png, ...); %% in\n"
     "such an OUT stands for %. Alpha and samples of more than 8 bits are kept where OUT holds them;\n"
     "what it cannot hold is named on standard error.\n"
     "\n"
     "  --page N     the page to write, from 0 (default 0)\n"
     "  --scale 1/N  a JPEG decoded at 1/2, 1/4 or 1/8 of its size through the DCT, as djpeg -scale\n"
     "               does: thumbnails at a fraction of the time; other formats refuse it\n"
     "  --auto-orient  turn the page as its Exif orientation says it is to be shown, and write\n"
     "                 orientation 1\n"},
    {"convert",
     "usage: fmtplug convert IN OUT [--page N] [--bpp N] [--gray] [--quality N] [--level N] [--interlace]\n"
     "                      [--threads N] [--dpi X[,Y]] [--text KEY=VALUE ...] [--auto-orient]\n"
     "Re-encodes IN (any format the module reads, or PBM, PGM, PPM, plain or binary, maxval up to\n"
     "65535, or PAM with or without alpha) in the format OUT's extension names, as decode does (alpha\n"
     "and deep samples kept where OUT holds them): PPM, PGM, PAM or a format of the module. The\n"
     "decoded page's properties are carried over and the options override them; an option the format\n"
     "does not read is named in a warning. A GIF OUT takes every page of IN unless --page picks one; a\n"
     "page number in OUT (%d, %03d: see decode) writes every page to its own file. OUT is replaced only\n"
     "when the module answered success.\n"
     "\n"
     "  --page N          the page of IN to convert, from 0 (default 0; a GIF OUT: every page)\n"
     "  --auto-orient     turn the page as its Exif orientation says, and write orientation 1\n"
     "  --bpp N           bits per pixel to save (PNG: 1, 2, 4, 8, 16, 24, 32, 48, 64; JPEG: 24, 36, or\n"
     "                    8, 12 with --gray; JNG: 8, 12, 24, 36; GIF: 8); a value the format does not\n"
     "                    take is a usage error naming those it takes\n"
     "  --gray            save as grey levels\n"
     "  --quality N       JPEG and JNG quality, 1 to 100 (default 75)\n"
     "  --level N         PNG compression effort, 1 to 10 (deflate level 0 to 9; default 7): a higher\n"
     "                    level takes longer and usually, not always, writes a smaller file\n"
     "  --interlace       write an interlaced (Adam7) PNG\n"
     "  --threads N       PNG saving on at most N threads, 1 to 64 (default: one a core; in a batch,\n"
     "                    the cores shared among the files converted at once). Levels 5 to 10 of a\n"
     "                    non-interlaced image above 1 MiB deflate in segments of rows, one a thread\n"
     "                    at a time: the file is a few hundred bytes a megabyte larger\n"
     "  --dpi X[,Y]       PNG and JNG resolution in dots per inch, 1 to 54546084 (Y defaults to X)\n"
     "  --text KEY=VALUE  store a PNG or JNG text; KEY one of Title, Author, Description, Copyright,\n"
     "                    Creation Time, Software, Disclaimer, Warning, Source, Comment, Annotation\n"
     "                    (repeatable)\n"
     "\n"
     "usage: fmtplug convert -o DIR --to FORMAT [--jobs N] [save options] FILE...\n"
     "Converts every FILE into DIR, named as FILE with FORMAT's extension (png, gif, jng, jpg, ppm,\n"
     "pgm), as convert IN OUT does each, on N threads (default: one a core), with one progress bar\n"
     "for the batch and the files that failed listed at the end; --max-memory bounds each file.\n"
     "\n"
     "  --output-dir DIR, -o DIR  the folder the outputs go to\n"
     "  --to FORMAT               the format to write\n"
     "  --jobs N                  files converted at once (default: the processor count)\n"},
    {"pages",
     "usage: fmtplug pages FILE [insert POS IMAGE [--page N] [--delay CS] [--fit] | delete N |\n"
     "                           move FROM TO | delay N CS | loop COUNT]\n"
     "Lists the pages of FILE, or edits the pages of a GIF. An edit runs on a copy beside FILE, which\n"
     "replaces FILE only when the module answered success. Every other page keeps its picture, its\n"
     "delay and its comment, and the file its loop count.\n"
     "\n"
     "  insert POS IMAGE  insert a page made from IMAGE (any file convert reads) before page POS\n"
     "                    (POS = page count appends); an IMAGE larger than FILE's screen is refused\n"
     "  --page N          with insert: the page of IMAGE to take, from 0 (default 0)\n"
     "  --delay CS        with insert: the new page's delay in hundredths of a second (default 50)\n"
     "  --fit             with insert: scale an IMAGE larger than the screen down to fit it\n"
     "  delete N          delete page N (the only page of a file is not deleted)\n"
     "  move FROM TO      move page FROM to position TO\n"
     "  delay N CS        set page N's delay to CS hundredths of a second\n"
     "  loop COUNT        set how often the animation plays again (0: for ever)\n"},
};

}  // namespace

// The full text for a user who asked for it, where Usage in main.cpp answers a mistake with a
// short list on standard error. Help passes stdout, so the text can be piped into a pager.
void PrintGeneralHelp(std::FILE *out)
{
    // This literal is itself the format, so a percent sign meant as text must be doubled here,
    // unlike in the command table. Its four conversions take the arguments by position: %u the
    // default memory bound, then %s for the module's file name, the library folder and the exit
    // statuses. A conversion added in the middle needs its argument at the same place in the list.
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
                 "                 the most memory, in MiB, a command may take: the pages, what the\n"
                 "                 module holds for them, and converting and writing them; files that\n"
                 "                 would need more are refused before anything is decoded (default %u)\n"
                 "  -h, --help     print this help (COMMAND --help: the command's options)\n"
                 "  --version      print the tool's version and the module's interface version\n"
                 "\n"
                 "Options take their value as --option VALUE or --option=VALUE; -- ends the options, so a\n"
                 "name after it may begin with -.\n"
                 "The module is loaded from --module PATH, else from $FMTPLUG_MODULE, else as %s\n"
                 "beside the program, in the library folder relative to it, or in %s.\n"
                 "\n%s",
                 kDefaultMaxMemoryMiB, FMTPLUG_MODULE_NAME, FMTPLUG_INSTALL_LIBDIR, kExitStatus);
}

// Prints nothing when it answers false, which leaves the complaint to the caller: main.cpp's Help
// then names the unknown word on standard error and returns the usage status.
bool PrintCommandHelp(const std::string &command, std::FILE *out)
{
    // The comparison is by content, not by pointer, since one side is a std::string. There are no
    // abbreviations: "info" is found, "inf" and "Info" are not.
    for (const CommandHelp &h : kHelp)
        if (command == h.name) {
            // The text already ends in a newline, so the one between the two %s makes an empty
            // line before "exit status:". Used as the format itself, the text would make printf
            // look for arguments for convert's "%d".
            std::fprintf(out, "%s\n%s", h.text, kExitStatus);
            return true;
        }
    // Also the answer when an option stands where the command should, as in "--foo --help", where
    // the word looked up is "--foo".
    return false;
}

// Looks at the whole list and not just at the first word, so a request at the end of "convert
// in.png out.gif --help" is found too, and main then prints help instead of converting.
bool WantsHelp(const std::vector<std::string> &args)
{
    for (const std::string &a : args) {
        // Words after "--" are operands: "info -- -h" describes a file named -h, while "info -h --
        // x" still asks for help because -h comes first.
        if (a == "--") return false;
        // Only these exact words count, so "--help=convert" is no request. Neither is the bare
        // word "help": main accepts that in first position only, which leaves it usable as a file
        // name after a command.
        if (a == "--help" || a == "-h") return true;
    }
    // An empty list ends here as well.
    return false;
}
