/* A host written in C: the public header compiles as C and the records have the expected layout. */
#include <stdio.h>
#include <string.h>

#include "fmtplug/fmtplug.h"

/* A failed check returns 1 from the function it stands in, so it fits only functions returning
   int, and whatever was allocated before it stays unfreed until exit. */
#define CHECK(condition)                                                   \
    do {                                                                   \
        if (!(condition)) {                                                \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
            return 1;                                                      \
        }                                                                  \
    } while (0)

int main(void)
{
    FormatInfo info;
    PropertyList list = {NULL, 0, 0, 4};
    char *text;
    uint32_t code;
    char *longText;
    /* Static storage starts zeroed, so the byte that the later memset leaves out remains the
       terminator of a text of 70000 characters. */
    static char longSource[70001];
    CHECK(fmt_GetFormatInfo(0, NULL) == sizeof(FormatInfo));
    CHECK(fmt_GetFormatInfo(3, &info) == 0 && info.FourCC == FMT_FOURCC('J', 'P', 'G', ' '));
    CHECK(FMT_IS_ERROR(fmt_GetFormatInfo(4, &info)));
    CHECK(sizeof(PageInfo) == 12 && sizeof(FmtBlockHeader) == 16);
    CHECK(sizeof(HostFunctions) == 8 * sizeof(void *));
    if (sizeof(void *) == 4) {
        CHECK(sizeof(FormatInfo) == 36);
        CHECK(sizeof(Property) == 16);
    }
    /* Five pixels of 24 bits take 15 bytes, and rows round up to a multiple of four, hence 16. */
    CHECK(FmtStride(5, 24) == 16);
    CHECK(FmtStride(0x7FFFFFFFu, 32) == 0x1FFFFFFFCull); /* more than 32 bits hold */
    CHECK(strcmp(FmtErrorName(0), "FMT_OK") == 0 && strcmp(FmtErrorName(7), "FMT_OK") == 0);
    CHECK(strcmp(FmtErrorName(FMT_ERR_DATA), "FMT_ERR_DATA") == 0);
    CHECK(strcmp(FmtErrorName(FMT_ERR_NO_HEADER), "FMT_ERR_NO_HEADER") == 0);
    CHECK(strcmp(FmtErrorName(0xFF0000AAu), "FMT_ERR_UNKNOWN") == 0);
    /* Neighbouring codes must differ in text; the last pass also compares FMT_ERR_PARAMS with the
       code just past the range. */
    for (code = FMT_ERR_FAILED; code <= FMT_ERR_PARAMS; code++) {
        CHECK(strncmp(FmtErrorName(code), "FMT_ERR_", 8) == 0 && strcmp(FmtErrorName(code), "FMT_ERR_UNKNOWN") != 0);
        CHECK(strcmp(FmtErrorText(code), FmtErrorText(code + 1)) != 0);
    }
    text = FmtAllocateText("hello");
    CHECK(text && ((FmtBlockHeader *)text - 1)->RequestedSize == 6);
    /* Setting a key again replaces its value in place, so two keys set twice leave two items, the
       text at index 0 and the number at index 1. */
    CHECK(FmtSetTextProperty(&list, PROP_TEXT(10), "first") && FmtSetTextProperty(&list, PROP_TEXT(10), text));
    CHECK(FmtSetIntProperty(&list, PROP_BPP, 8) && FmtSetIntProperty(&list, PROP_BPP, 24));
    CHECK(list.Count == 2 && list.Capacity == 4 && list.Items[1].Value == 24);
    CHECK(strcmp((const char *)list.Items[0].Value, "hello") == 0);
    /* The list must hold its own copy of the text: this block goes now, while the list's values
       are released later by FmtClearProperties. */
    FmtFreeBlock(text);
    memset(longSource, 'L', sizeof longSource - 1);
    longText = FmtAllocateText(longSource);
    CHECK(longText && strcmp(longText, longSource) == 0);
    /* The reservation covers text, terminator and header: at least 70001 + 16 = 70017 bytes. */
    CHECK(((FmtBlockHeader *)longText - 1)->ReservedSize >= 70001 + FMT_BLOCK_HEADER_SIZE);
    CHECK(FmtSetTextProperty(&list, PROP_TXFF, longText));
    FmtFreeBlock(longText);
    FmtClearProperties(&list);
    CHECK(list.Items == NULL && list.Count == 0);
    printf("c host ok\n");
    return 0;
}
