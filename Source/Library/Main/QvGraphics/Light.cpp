// Lights: a table of 4,096 light records behind handles of type 11 (kept here, not in the handle
// manager), and the numbering of the enabled lights into device light slots before model drawing.
#include "QvGraphics.h"

#include "QvBase.h"
#include "QvLog.h"
#include "QvMemory.h"

namespace {

// One shared table: a null entry in Slots is free, and UsedEnd is one past the highest slot in
// use, so loops can stop there instead of scanning all 4,096.
LIGHT_TABLE &Lights = GraphicsState.Lights;

int SlotOf(int light) { return light & QV_HANDLE_INDEX_BITS; }

// Takes the slot at UsedEnd while there is room there, and returns -1 when the table is full or
// memory runs out. Type stays zeroed, so the caller must set it.
int CreateLight()
{
    int slot = Lights.UsedEnd;
    if (slot >= QV_LIGHT_MAX) {
        // Holes are searched only once UsedEnd has reached the limit: with UsedEnd at 4096 and
        // slot 5 freed, the new light goes into slot 5.
        for (slot = 0; slot < QV_LIGHT_MAX && Lights.Slots[slot]; ++slot) {
        }
        if (slot >= QV_LIGHT_MAX) return -1;
    }
    LIGHT_DATA *light = static_cast<LIGHT_DATA *>(QV_ALLOC_ZERO(sizeof(LIGHT_DATA)));
    if (!light) {
        Log_WriteUTF16(L"ライト用のメモリの確保に失敗しました\n");
        return -1;
    }
    LIGHT_PARAM &param = light->Param;
    param.Diffuse = param.Specular = COLOR4F{1.0f, 1.0f, 1.0f, 1.0f};
    param.Ambient = COLOR4F{0.33f, 0.33f, 0.33f, 0.33f};
    param.Range = 2000.0f;
    param.Falloff = 1.0f;
    param.Attenuation0 = 0.1f;
    param.Theta = param.Phi = 2.0f;
    // No real device slot equals -1, so the first numbering pass is bound to upload this light.
    light->DeviceSlot = -1;
    light->CheckValue = Lights.NextCheckValue;
    // Check values run from 0 to 254 and wrap, so a handle to a deleted light normally fails the
    // check once its slot is reused.
    Lights.NextCheckValue = Lights.NextCheckValue >= 254 ? 0 : Lights.NextCheckValue + 1;
    // The type sits just above the 8-bit check value: check value 3 gives 11 << 8 | 3 = 2819,
    // shifted above the slot bits. Graphics_GetLightData takes it apart with the matching masks.
    light->Handle = slot | (light->CheckValue | QV_HANDLETYPE_LIGHT << 8) << QV_HANDLE_CHECK_SHIFT;
    Lights.Slots[slot] = light;
    ++Lights.Count;
    if (slot == Lights.UsedEnd) Lights.UsedEnd = slot + 1;
    light->Enabled = 1;
    light->Changed = 1;
    Lights.Changed = 1;
    GraphicsState.Draw.DrawStateChanged = 1;
    return light->Handle;
}

// Expects a slot that holds a light; the callers check that first.
void FreeLight(int slot)
{
    QV_FREE(Lights.Slots[slot]);
    Lights.Slots[slot] = nullptr;
    --Lights.Count;
    // Drops trailing empty slots too: with slots 0 and 2 in use, freeing 2 takes UsedEnd from 3 to
    // 1.
    if (slot == Lights.UsedEnd - 1)
        while (Lights.UsedEnd > 0 && !Lights.Slots[Lights.UsedEnd - 1]) --Lights.UsedEnd;
    Lights.Changed = 1;
    GraphicsState.Draw.DrawStateChanged = 1;
}

} // namespace

LIGHT_DATA *Graphics_GetLightData(int light)
{
    if (light < 0 || (light & QV_HANDLE_TYPE_BITS) >> QV_HANDLE_TYPE_SHIFT != QV_HANDLETYPE_LIGHT) return nullptr;
    const int slot = SlotOf(light);
    if (slot >= QV_LIGHT_MAX) return nullptr;
    LIGHT_DATA *data = Lights.Slots[slot];
    if (!data || data->CheckValue != (light & QV_HANDLE_CHECK_BITS) >> QV_HANDLE_CHECK_SHIFT) return nullptr;
    return data;
}

int CreateDirectionalLight(VECTOR3F direction)
{
    const int handle = CreateLight();
    LIGHT_DATA *light = Graphics_GetLightData(handle);
    if (!light) return -1;
    light->Param.Type = QV_LIGHT_TYPE_DIRECTIONAL;
    const float length = SqrtFloat(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    // Scaled to unit length: (0, 0, 5) becomes (0, 0, 1).
    light->Param.Direction = VECTOR3F{direction.x / length, direction.y / length, direction.z / length};
    return handle;
}

int DeleteLight(int light)
{
    if (!Graphics_GetLightData(light)) return -1;
    if (light == Lights.DefaultLight) Lights.DefaultLight = -1;
    FreeLight(SlotOf(light));
    return 0;
}

int DeleteAllLights()
{
    // Walks downwards because FreeLight may lower UsedEnd during the loop.
    for (int slot = Lights.UsedEnd - 1; slot >= 0; --slot) {
        const LIGHT_DATA *light = Lights.Slots[slot];
        if (light && light->Handle != Lights.DefaultLight) FreeLight(slot);
    }
    return 0;
}

int Graphics_ApplyLightsToDevice()
{
    // Sent before the early return, so the lighting switch reaches the device even when no light
    // has changed.
    Graphics_Platform_StateCache_SetLighting(Lights.LightsOff ? 0 : 1);
    if (!Lights.Changed && !Lights.FullRefresh) return 0;
    const int previousHighest = Lights.HighestDeviceSlot;
    int next = 0;
    static const int typeOrder[3] = {QV_LIGHT_TYPE_DIRECTIONAL, QV_LIGHT_TYPE_SPOT, QV_LIGHT_TYPE_POINT};
    for (int type : typeOrder) {
        for (int slot = 0; slot < Lights.UsedEnd; ++slot) {
            LIGHT_DATA *light = Lights.Slots[slot];
            if (!light || !light->Enabled || light->Param.Type != type) continue;
            const int n = next++;
            if (n < QV_LIGHT_ORDER_MAX) Lights.Order[n] = slot;
            // Deleting the first of three lights moves the others from slots 1 and 2 to 0 and 1,
            // so both are uploaded again though their parameters are the same.
            if (light->DeviceSlot != n || light->Changed || Lights.FullRefresh) {
                light->DeviceSlot = n;
                light->Changed = 0;
                Graphics_Platform_ApplyLightParam(n, &light->Param);
                Graphics_Platform_ApplyLightEnable(n, 1);
            }
        }
    }
    // Turns off slots left over from the last pass: with previousHighest 2 and two lights now,
    // slot 2 is disabled.
    for (int slot = next; slot <= previousHighest; ++slot) Graphics_Platform_ApplyLightEnable(slot, 0);
    Lights.HighestDeviceSlot = next - 1;
    Lights.DeviceLightCount = next;
    Lights.Changed = 0;
    Lights.FullRefresh = 0;
    GraphicsState.Draw.DrawStateChanged = 1;
    Graphics_Platform_ShadowMap_UpdateParams();
    return 0;
}

// Graphics shutdown: every light, the default one included, and a fresh table.
int Graphics_ReleaseLights()
{
    // This spares the default light, which is why it is deleted separately afterwards.
    DeleteAllLights();
    if (Lights.DefaultLight != -1) DeleteLight(Lights.DefaultLight);
    Lights.DefaultLight = -1;
    Lights.HighestDeviceSlot = -1;
    Lights.DeviceLightCount = 0;
    return 0;
}
