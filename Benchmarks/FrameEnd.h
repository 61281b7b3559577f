// Waits until a Direct3D 11 device has finished every command given so far (an event query), so
// that a paired benchmark's side pays for its whole frame in its own turn: without it the software
// rasteriser goes on with one side's frame while the other side is being timed.
#pragma once

#include <d3d11.h>

namespace paired {

class FrameEnd {
public:
    ~FrameEnd()
    {
        if (query) query->Release();
        if (context) context->Release();
    }
    // Returns once the device has finished; false when the query cannot be made (nothing waited).
    bool Wait(ID3D11Device *device)
    {
        if (!device) return false;
        if (!query) {
            const D3D11_QUERY_DESC desc = {D3D11_QUERY_EVENT, 0};
            if (FAILED(device->CreateQuery(&desc, &query))) return false;
            device->GetImmediateContext(&context);
        }
        context->End(query);
        BOOL done = FALSE;
        while (context->GetData(query, &done, sizeof done, 0) == S_FALSE) {
        }
        return true;
    }

private:
    ID3D11Query *query = nullptr;
    ID3D11DeviceContext *context = nullptr;
};

}  // namespace paired
