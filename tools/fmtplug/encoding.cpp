#include "encoding.h"

#include <cstring>

#include "host_stream.h"
#include "pixels.h"

SaveProperties::SaveProperties() { page_.List.GrowBy = 8; }

SaveProperties::~SaveProperties() { FmtClearProperties(&page_.List); }

Property *SaveProperties::Record(uint32_t key, uint32_t type)
{
    PropertyList &list = page_.List;
    for (int32_t i = 0; i < list.Count; ++i)
        if (list.Items[i].Key == key) return &list.Items[i];
    if (list.Count == list.Capacity) {
        int32_t capacity = list.Capacity + list.GrowBy;
        auto *items = static_cast<Property *>(FmtAllocateBlock(uint32_t(capacity) * sizeof(Property)));
        if (!items) return nullptr;
        if (list.Count) std::memcpy(items, list.Items, size_t(list.Count) * sizeof(Property));
        FmtFreeBlock(list.Items);
        list.Items = items;
        list.Capacity = capacity;
    }
    Property *p = &list.Items[list.Count++];
    *p = Property{key, type, 0, 0};
    return p;
}

bool SaveProperties::SetInt(uint32_t key, uint32_t value)
{
    Property *p = Record(key, PROP_INT);
    if (!p) return false;
    if (p->Type == PROP_STRING) FmtFreeBlock(reinterpret_cast<void *>(p->Value));
    p->Type = PROP_INT;
    p->Value = value;
    return true;
}

bool SaveProperties::SetString(uint32_t key, const std::string &text)
{
    Property *p = Record(key, PROP_STRING);
    char *copy = FmtAllocateText(text.c_str());
    if (!p || !copy) {
        FmtFreeBlock(copy);
        return false;
    }
    if (p->Type == PROP_STRING) FmtFreeBlock(reinterpret_cast<void *>(p->Value));
    p->Type = PROP_STRING;
    p->Value = reinterpret_cast<uintptr_t>(copy);
    return true;
}

void SaveProperties::Remove(uint32_t key)
{
    PropertyList &list = page_.List;
    for (int32_t i = 0; i < list.Count; ++i) {
        if (list.Items[i].Key != key) continue;
        if (list.Items[i].Type == PROP_STRING) FmtFreeBlock(reinterpret_cast<void *>(list.Items[i].Value));
        std::memmove(&list.Items[i], &list.Items[i + 1], size_t(list.Count - i - 1) * sizeof(Property));
        --list.Count;
        return;
    }
}

uint32_t SaveProperties::Int(uint32_t key, uint32_t fallback) const
{
    const PropertyList &list = page_.List;
    for (int32_t i = 0; i < list.Count; ++i)
        if (list.Items[i].Key == key) return uint32_t(list.Items[i].Value);
    return fallback;
}

int EncodeToFile(const CommandContext &context, const FormatEntry &target, SaveProperties &properties,
                 const DecodedPage &source, const std::string &path)
{
    const ModuleApi &api = context.api;
    HostStream stream;
    ProgressBar progress;
    HostFunctions functions = StreamFunctions(&stream, &progress);
    FmtHandle handle = api.CreateInterface(target.info.Kind, 0, &functions);
    if (!handle) return ReportError("the module could not create a handle");
    uint32_t kind = 0, colours = 0, flags = 0;
    uint32_t answer = api.VerifySaveFMT(handle, properties.get(), &kind, &colours, &flags);
    DecodedPage pixels;
    std::string error;
    if (!FMT_IS_ERROR(answer)) {
        bool grey = properties.Int(PROP_GRAY, 0) != 0;
        if (MakeSavePixels(ExpandToRgb(source), source.info.Width, source.info.Height, kind, colours, flags, grey,
                           &pixels, &error))
            answer = api.EncodePage(handle, properties.get(), source.info.Width, source.info.Height, pixels.bits.data(),
                                    pixels.palette.data(), pixels.colourCount, 0);
    }
    api.DestroyInterface(handle);
    if (!error.empty()) return ReportError(path + ": " + error);
    if (FMT_IS_ERROR(answer)) return ReportModuleError(path, answer);
    if (!SaveFileAtomically(path, stream.data, &error)) return ReportError(error);
    return 0;
}

uint32_t CheckSave(const CommandContext &context, const FormatEntry &target, SaveProperties &properties)
{
    HostStream stream;
    HostFunctions functions = StreamFunctions(&stream, nullptr);
    FmtHandle handle = context.api.CreateInterface(target.info.Kind, 0, &functions);
    if (!handle) return FMT_ERR_FAILED;
    uint32_t kind = 0, colours = 0, flags = 0;
    uint32_t answer = context.api.VerifySaveFMT(handle, properties.get(), &kind, &colours, &flags);
    context.api.DestroyInterface(handle);
    return answer;
}
