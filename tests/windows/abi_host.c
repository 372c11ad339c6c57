/* A Windows host written in C that loads fmtplug.dll with LoadLibrary: the format table, the record
 * sizes, the answers for null and wrong-kind handles, and the allocator's kinds as the host sees
 * them in the property blocks the DLL makes, grows and frees (the block just below 64 KiB with its
 * header is local memory, the one at 64 KiB committed pages; host blocks of the heap kind are
 * released by the DLL); and decodes with the stack only 4-byte aligned at every offset, as hosts
 * built by MSVC and threads made by CreateThread call the DLL.
 * Usage: abi_host FMTPLUG.DLL SMALL.JPG IMAGE... */
#include <malloc.h>
#include <stdio.h>
#include <string.h>

#include "fmtplug/fmtplug.h"

#define CHECK(condition)                                                   \
    do {                                                                   \
        if (!(condition)) {                                                \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
            return 1;                                                      \
        }                                                                  \
    } while (0)

typedef uint32_t(FMT_CALL *CountFn)(void);
typedef uint32_t(FMT_CALL *InfoFn)(uint32_t, FormatInfo *);
typedef FmtHandle(FMT_CALL *CreateFn)(uint32_t, uint32_t, const HostFunctions *);
typedef uint32_t(FMT_CALL *HandleFn)(FmtHandle);
typedef uint32_t(FMT_CALL *PageInfoFn)(FmtHandle, uint32_t, PageInfo *);
typedef uint32_t(FMT_CALL *DecodeFn)(FmtHandle, uint32_t, uint8_t *, uint8_t *, uint32_t *, PageProperties *,
                                     uint32_t *);
typedef uint32_t(FMT_CALL *DeleteFn)(FmtHandle, uint32_t);
typedef uint32_t(FMT_CALL *VerifyFn)(FmtHandle, PageProperties *, uint32_t *, uint32_t *, uint32_t *);

static CountFn formatsCount;
static InfoFn formatInfo;
static CreateFn create;
static HandleFn destroy, pagesCount;
static PageInfoFn pageInfo;
static DecodeFn decodePage;
static DeleteFn deletePage;
static VerifyFn verifySave;

typedef struct {
    uint8_t data[65536];
    uint32_t size, pos;
} Memory;

static Memory file, image;

static uint32_t FMT_CALL ReadMemory(uint8_t *buffer, uint32_t length, void *context)
{
    Memory *m = (Memory *)context;
    uint32_t n = m->size - m->pos < length ? m->size - m->pos : length;
    memcpy(buffer, m->data + m->pos, n);
    m->pos += n;
    return n;
}

static int Resolve(HMODULE dll)
{
    formatsCount = (CountFn)(void (*)(void))GetProcAddress(dll, "fmt_GetFormatsCount");
    formatInfo = (InfoFn)(void (*)(void))GetProcAddress(dll, "fmt_GetFormatInfo");
    create = (CreateFn)(void (*)(void))GetProcAddress(dll, "fmt_CreateInterface");
    destroy = (HandleFn)(void (*)(void))GetProcAddress(dll, "fmt_DestroyInterface");
    pagesCount = (HandleFn)(void (*)(void))GetProcAddress(dll, "fmt_GetPagesCount");
    pageInfo = (PageInfoFn)(void (*)(void))GetProcAddress(dll, "fmt_GetPageInfo");
    decodePage = (DecodeFn)(void (*)(void))GetProcAddress(dll, "fmt_DecodePage");
    deletePage = (DeleteFn)(void (*)(void))GetProcAddress(dll, "fmt_DeletePage");
    verifySave = (VerifyFn)(void (*)(void))GetProcAddress(dll, "fmt_VerifySaveFMT");
    return formatsCount && formatInfo && create && destroy && pagesCount && pageInfo && decodePage && deletePage &&
           verifySave;
}

static int CheckFormatTable(void)
{
    static const char *const tags[4] = {"PNG ", "GIF ", "JNG ", "JPG "};
    FormatInfo info;
    uint32_t i;
    CHECK(formatsCount() == 4);
    CHECK(formatInfo(0, NULL) == 36);
    for (i = 0; i < 4; ++i) {
        CHECK(formatInfo(i, &info) == 0);
        CHECK(info.Size == 36 && info.Kind == i && info.Spare == -1);
        CHECK(info.FourCC == FMT_FOURCC(tags[i][0], tags[i][1], tags[i][2], tags[i][3]));
        CHECK(info.Name && info.Extensions && info.Signature && info.SignatureLength > 0);
    }
    CHECK(formatInfo(4, &info) == FMT_ERR_INDEX);
    return 0;
}

static int CheckRecordSizes(void)
{
    CHECK(sizeof(void *) == 4);
    CHECK(sizeof(FormatInfo) == 36 && sizeof(HostFunctions) == 32 && sizeof(Property) == 16);
    CHECK(sizeof(PageInfo) == 12 && sizeof(FmtBlockHeader) == 16);
    return 0;
}

static int CheckBadHandles(void)
{
    HostFunctions functions;
    PageInfo info;
    uint32_t fake[8] = {7, 0, 0, 0, 0, 0, 0, 0};
    FmtHandle handle;
    memset(&functions, 0, sizeof functions);
    CHECK(destroy(NULL) == FMT_ERR_HANDLE);
    CHECK(pagesCount(NULL) == FMT_ERR_HANDLE);
    CHECK(pageInfo(NULL, 0, &info) == FMT_ERR_HANDLE);
    CHECK(deletePage(NULL, 0) == FMT_ERR_HANDLE);
    CHECK(pagesCount(fake) == FMT_ERR_HANDLE);
    CHECK(pageInfo(fake, 0, &info) == FMT_ERR_HANDLE);
    CHECK(destroy(fake) == FMT_ERR_HANDLE);
    CHECK(create(4, 0, &functions) == NULL);
    handle = create(FMT_KIND_JPEG, 0, &functions);
    CHECK(handle != NULL && *(uint32_t *)handle == FMT_KIND_JPEG);
    CHECK(deletePage(handle, 0) == FMT_ERR_UNSUPPORTED);
    CHECK(destroy(handle) == 0);
    return 0;
}

/* Decodes the small JPEG with properties into list. */
static uint32_t DecodeInto(PropertyList *list)
{
    static uint8_t bits[1 << 16];
    static uint8_t palette[1024];
    HostFunctions functions;
    PageProperties properties;
    PageInfo info;
    uint32_t colours = 0, flags = 0, answer;
    FmtHandle handle;
    memset(&functions, 0, sizeof functions);
    file.pos = 0;
    functions.IoContext = &file;
    functions.Read = ReadMemory;
    handle = create(FMT_KIND_JPEG, 0, &functions);
    if (!handle) return FMT_ERR_FAILED;
    answer = pageInfo(handle, 0, &info);
    properties.List = *list;
    if (answer == 0) answer = decodePage(handle, 0, bits, palette, &colours, &properties, &flags);
    *list = properties.List;
    destroy(handle);
    return answer;
}

static int CheckAutomaticKinds(void)
{
    static const struct {
        int32_t growBy;
        uint32_t kind;
    } cases[2] = {{4094, FMT_BLOCK_LOCAL}, {4095, FMT_BLOCK_VIRTUAL}};
    int i;
    for (i = 0; i < 2; ++i) {
        PropertyList list = {NULL, 0, 0, 0};
        FmtBlockHeader *header;
        list.GrowBy = cases[i].growBy;
        CHECK(DecodeInto(&list) == 0 && list.Count >= 7);
        header = (FmtBlockHeader *)list.Items - 1;
        CHECK(header->Kind == cases[i].kind && (header->Flags & 1));
        CHECK(header->RequestedSize == (uint32_t)cases[i].growBy * 16);
        if (cases[i].kind == FMT_BLOCK_VIRTUAL) CHECK(header->ReservedSize % 4096 == 0);
        FmtClearProperties(&list);
    }
    return 0;
}

/* A zero-filled heap-kind block of the host's, bytes long after its header. */
static void *HeapBlock(uint32_t bytes)
{
    FmtBlockHeader *h = (FmtBlockHeader *)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes + 16);
    if (!h) return NULL;
    h->Kind = FMT_BLOCK_HEAP;
    h->RequestedSize = bytes;
    h->ReservedSize = bytes + 16;
    return h + 1;
}

/* The JNG save check removes 'GRAY' for colour, releasing its text, and appends it for grey,
 * growing a full array: the DLL frees the host's heap-kind text and array with the process heap. */
static int CheckHeapKind(void)
{
    HostFunctions functions;
    PageProperties properties;
    PropertyList *list = &properties.List;
    uint32_t kind = 0, colours = 0, flags = 0;
    char *text = (char *)HeapBlock(4);
    Property *items = (Property *)HeapBlock(2 * sizeof(Property));
    FmtHandle handle;
    CHECK(text && items);
    memcpy(text, "yes", 4);
    items[0].Key = PROP_BPP;
    items[0].Type = PROP_INT;
    items[0].Value = 24;
    items[1].Key = PROP_GRAY;
    items[1].Type = PROP_STRING;
    items[1].Value = (uintptr_t)text;
    list->Items = items;
    list->Count = list->Capacity = 2;
    list->GrowBy = 4;
    memset(&functions, 0, sizeof functions);
    handle = create(FMT_KIND_JNG, 0, &functions);
    CHECK(handle != NULL);
    CHECK(verifySave(handle, &properties, &kind, &colours, &flags) == 0);
    CHECK(kind == PIXEL_RGB && list->Count == 1 && list->Items == items);
    items[0].Value = 8;
    list->Capacity = 1;  /* full: the next record moves the array */
    CHECK(verifySave(handle, &properties, &kind, &colours, &flags) == 0);
    CHECK(kind == PIXEL_GRAY && list->Count == 2 && list->Items != items);
    CHECK(((FmtBlockHeader *)list->Items - 1)->Kind == FMT_BLOCK_LOCAL);
    CHECK(list->Items[1].Key == PROP_GRAY && list->Items[1].Type == PROP_INT && list->Items[1].Value == 1);
    CHECK(destroy(handle) == 0);
    FmtClearProperties(list);
    return 0;
}

static int ReadImageFile(const char *path, Memory *m)
{
    FILE *f = fopen(path, "rb");
    CHECK(f != NULL);
    m->size = (uint32_t)fread(m->data, 1, sizeof m->data, f);
    fclose(f);
    CHECK(m->size > 0 && m->size < sizeof m->data);
    return 0;
}

/* Decodes image as kind into a bitmap of its own; the module's answer. */
static uint32_t DecodeImage(uint32_t kind)
{
    static uint8_t bits[1 << 20];
    static uint8_t palette[1024];
    HostFunctions functions;
    PageInfo info;
    uint32_t colours = 0, flags = 0, answer;
    FmtHandle handle;
    memset(&functions, 0, sizeof functions);
    image.pos = 0;
    functions.IoContext = &image;
    functions.Read = ReadMemory;
    handle = create(kind, 0, &functions);
    if (!handle) return FMT_ERR_FAILED;
    answer = pageInfo(handle, 0, &info);
    if (answer == 0 && (uint64_t)FmtStride(info.Width, 24) * info.Height > sizeof bits) answer = FMT_ERR_FAILED;
    if (answer == 0) answer = decodePage(handle, 0, bits, palette, &colours, NULL, &flags);
    destroy(handle);
    return answer;
}

/* This file is built to keep the stack 4-byte aligned only, as MSVC does: each offset of alloca
 * calls the DLL with another alignment, and code that assumed 16 bytes would fault. */
static int CheckUnalignedStacks(uint32_t kind)
{
    uint32_t offset;
    for (offset = 0; offset < 16; offset += 4) {
        volatile char *pad = (volatile char *)alloca(offset + 4);
        pad[0] = 0;
        CHECK(DecodeImage(kind) == 0);
    }
    return 0;
}

static uint32_t KindOf(const char *path)
{
    size_t n = strlen(path);
    return n > 4 && strcmp(path + n - 4, ".png") == 0 ? FMT_KIND_PNG : FMT_KIND_JPEG;
}

int main(int argc, char **argv)
{
    HMODULE dll;
    FILE *f;
    int i;
    if (argc < 3) return 2;
    dll = LoadLibraryA(argv[1]);
    CHECK(dll != NULL && Resolve(dll));
    f = fopen(argv[2], "rb");
    CHECK(f != NULL);
    file.size = (uint32_t)fread(file.data, 1, sizeof file.data, f);
    fclose(f);
    CHECK(file.size > 0 && file.size < sizeof file.data);
    if (CheckRecordSizes() || CheckFormatTable() || CheckBadHandles() || CheckAutomaticKinds() || CheckHeapKind())
        return 1;
    for (i = 3; i < argc; i++)
        if (ReadImageFile(argv[i], &image) || CheckUnalignedStacks(KindOf(argv[i]))) return 1;
    printf("abi host ok\n");
    return 0;
}
