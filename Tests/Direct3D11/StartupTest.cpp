// Start-up and shutdown of the back end through the library: the log, the objects it makes and gives
// back, a broken shader falling back to the next API, and the rebuild of a screen-mode change.
#include "D3D11TestSupport.h"

#include "QvHandle.h"
#include "QvMemory.h"

#include <vector>

namespace {

// Counts are compared as differences, so objects that already existed do not disturb the expected
// numbers.
int Made(int after, int before) { return after - before; }

using Startup = LibraryRun;

TEST_F(Startup, LogsTheDeviceAndFormatsAndMakesTheBuiltInObjects)
{
    // Entries without a closing newline stop where the text begins to depend on the graphics
    // device, such as its name or the format it supports.
    ExpectInOrder(LogText(), {
        L"d3d11.dll の読み込み.... 成功\n",
        L"dxgi.dll の読み込み.... 成功\n",
        L"ID3D11Device オブジェクトを取得します.... 成功\n",
        L"[ウインドウモード 640x480]\n",
        L"IDXGIOutput を取得します.... 成功\n",
        L"Graphics Device:",
        L"画面のフォーマットは DXGI_FORMAT_R8G8B8A8_UNORM です\n",
        L"16bit Zバッファフォーマットは DXGI_FORMAT_D16_UNORM です\n",
        L"24bit Zバッファフォーマットは",
        L"32bit Zバッファフォーマットは",
        L"16bit カラーフォーマットは",
        L"ＤＸＴ１テクスチャフォーマットは",
        L"描画用 16bit カラーフォーマットは",
        L"使用する機能レベル:D3D_FEATURE_LEVEL_11_1\n",
        L"同時にレンダリングできるバッファの数:8\n",
        L"最大テクスチャサイズ　幅:16384 高さ:16384\n",
        L"標準描画用の頂点バッファの作成.... 成功\n",
        L"シェーダーコード関係の初期化.... 成功\n",
        L"各種シェーダー用定数バッファの作成.... 成功\n",
        L"各種 ID3D11InputLayout の作成.... 成功\n",
    });

    // A reference to the live counters, not a snapshot.
    const D3D11_OBJECT_COUNTS &now = D3D11Api.Counts;
    EXPECT_EQ(9, Made(now.VertexShader, countsBefore.VertexShader));
    EXPECT_EQ(249, Made(now.PixelShader, countsBefore.PixelShader));
    EXPECT_EQ(9, Made(now.InputLayout, countsBefore.InputLayout));
    EXPECT_EQ(1, GraphicsState.Hardware);
    EXPECT_EQ(1, GraphicsState.ShadersAvailable);
    EXPECT_EQ(std::wstring(L"DirectX 11"), std::wstring(GraphicsState.ApiName));
    EXPECT_EQ(16384, GraphicsState.MaxTextureSize);
    EXPECT_EQ(0x7FFFFFFF, GraphicsState.MaxPrimitiveCount);
}

// A plain TEST instead of the LibraryRun fixture, because the case has to start and end the
// library itself to look at both sides of its life.
TEST(StartupAndShutdown, ShutdownGivesEveryObjectBackAndSaysSo)
{
    // Copied by value, since the live counters change during the run and are compared with this
    // state at the end.
    const D3D11_OBJECT_COUNTS before = D3D11Api.Counts;
    ASSERT_EQ(0, StartLibrary());
    ASSERT_EQ(QV_GRAPHICS_API_D3D11, GraphicsPlatform.Api);
    EndLibrary();
    EXPECT_EQ(0, memcmp(&before, &D3D11Api.Counts, sizeof before)) << "every create has its release";
    EXPECT_EQ(0, D3D11_IsDeviceValid());
    EXPECT_EQ(nullptr, D3D11Api.D3D11Module);
    EXPECT_EQ(0, D3D11ShaderCode.Unpacked) << "the code is freed with the back end";
    const std::wstring log = LogText();
    // The last heading in the log is the one that counts, in case the report was written more than
    // once.
    const size_t report = log.rfind(L"Direct3D11 のオブジェクト数を出力\n");
    ASSERT_NE(std::wstring::npos, report);
    // The total has to begin exactly where the heading ends. Any object line between them would
    // push it further on and break the equality.
    EXPECT_EQ(report + wcslen(L"Direct3D11 のオブジェクト数を出力\n"),
              log.find(L"Direct3D11 のオブジェクト合計数 : 0\n", report))
        << "no object left between the heading and a total of 0";
    EXPECT_NE(std::wstring::npos, log.find(L"d3d11.dll の解放 1\n"));
    EXPECT_NE(std::wstring::npos, log.find(L"dxgi.dll の解放 1\n"));
}

TEST(StartupAndShutdown, ABrokenBuiltInShaderMakesStartUpFallToTheNextApi)
{
    // Unpacking before the start fills the table, so there is a real entry to damage. A later
    // unpack request finds the work done and leaves the damaged entry in place.
    ASSERT_EQ(1, Graphics_D3D11_ShaderCode_Unpack());
    // The fifth untextured 2D pixel shader, damaged in place of its code.
    D3D11_SHADER_CODE &entry = D3D11ShaderCode.Base[7 + 4];
    // A copy of the pointer and size, needed because `entry` refers to the shared table itself.
    const D3D11_SHADER_CODE kept = entry;
    // The table only borrows this memory, so the vector has to outlive StartLibrary.
    const std::vector<uint8_t> damaged(64, 0xCC);  // no container at all
    entry.Code = damaged.data();
    entry.Size = static_cast<int>(damaged.size());

    const D3D11_OBJECT_COUNTS before = D3D11Api.Counts;
    StartLibrary();  // software rendering may not stand in this build: the fall is what counts here
    // Both values are read before EndLibrary, which would clear the evidence of what the start
    // itself left behind.
    const int api = GraphicsPlatform.Api;
    const int device = D3D11_IsDeviceValid();
    // Put back before the checks, so that the table other tests use is whole whatever their
    // outcome.
    entry = kept;
    EndLibrary();

    EXPECT_NE(QV_GRAPHICS_API_D3D11, api);
    EXPECT_EQ(0, D3D11ShaderCode.Unpacked) << "a failed start holds nothing";
    EXPECT_EQ(0, device);
    EXPECT_EQ(0, memcmp(&before, &D3D11Api.Counts, sizeof before)) << "the failed start gave everything back";
    // The index 7 + 4 appears in the log as No.4, counted from 0 within the untextured group. The
    // object total of 0 must come before the failure message, which shows that the clean-up ran
    // before the next API was tried.
    ExpectInOrder(LogText(), {
        L"固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャなし ) No.4 の作成に失敗しました\n",
        L"Direct3D11 のオブジェクト合計数 : 0\n",
        L"Direct3D 11 の初期化に失敗しました\n",
        L"Direct3D 9",
    });
}

using Restart = LibraryRun;

TEST_F(Restart, AModeChangeRebuildsTheDeviceAtTheNewSize)
{
    ASSERT_EQ(0, Graphics_D3D11_RestartDevice(1, 800, 600, 32, 0));
    ASSERT_TRUE(D3D11_IsDeviceValid());
    const D3D11_OUTPUT_WINDOW &main = D3D11OutputWindows.Entries[0];
    EXPECT_EQ(800u, main.BackBufferDesc.Width);
    EXPECT_EQ(600u, main.BackBufferDesc.Height);
    EXPECT_EQ(800, GraphicsState.Screen.Width);
    EXPECT_EQ(32, GraphicsState.Screen.ColorBits);
    // Had the old device's shaders not been released, the difference would be 18 here and 498 for
    // the pixel shaders.
    EXPECT_EQ(9, Made(D3D11Api.Counts.VertexShader, countsBefore.VertexShader)) << "the old set went with the old device";
    EXPECT_EQ(249, Made(D3D11Api.Counts.PixelShader, countsBefore.PixelShader));
    // The new device has the cached state and draws into the new back buffer.
    EXPECT_EQ(main.BackBuffer, D3D11State.RenderTargets[0]);
    // State objects belong to the device that made them, so the cache cannot carry the old ones
    // over and must hold new ones after the rebuild.
    EXPECT_NE(nullptr, D3D11State.Blend);
    EXPECT_NE(nullptr, D3D11State.Samplers[0]);
}

TEST_F(Restart, ARestartWhoseSetUpFailsSaysSo)
{
    D3D11_SHADER_CODE &entry = D3D11ShaderCode.Base[0];
    const D3D11_SHADER_CODE kept = entry;
    // Without code the first built-in shader cannot be created, so the rebuild fails after the old
    // device is already gone.
    entry.Code = nullptr;
    const int failed = Graphics_D3D11_RestartDevice(0, 0, 0, 0, 0);
    // Restored before the checks and before the second restart, which needs the entry whole.
    entry = kept;
    EXPECT_EQ(-1, failed);
    EXPECT_EQ(0, D3D11_IsDeviceValid());
    EXPECT_NE(std::wstring::npos, LogText().find(L"Direct3D11 の再初期化に失敗しました\n"));
    // This restart begins with no valid device at all, the state the failed one left.
    EXPECT_EQ(0, Graphics_D3D11_RestartDevice(0, 0, 0, 0, 0)) << "the next restart works again";
    EXPECT_TRUE(D3D11_IsDeviceValid());
}

// The bytes of a device buffer, through a staging copy.
std::vector<uint8_t> ReadBuffer(ID3D11Buffer *buffer, UINT size)
{
    // A default-usage buffer cannot be mapped for reading, so its contents go through a staging
    // buffer of the same size, as CopyResource requires. It is made and released directly on the
    // device, past the wrappers, and so leaves the live-object counters alone.
    D3D11_BUFFER_DESC desc = {size, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
    ID3D11Buffer *staging = nullptr;
    std::vector<uint8_t> bytes;
    // An empty vector reports failure here and when mapping fails; the caller checks the size
    // before it compares bytes.
    if (FAILED(D3D11Api.Device->CreateBuffer(&desc, nullptr, &staging))) return bytes;
    D3D11Api.Context->CopyResource(staging, buffer);
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    // With no flags, Map waits until the device has finished the copy.
    if (SUCCEEDED(D3D11Api.Context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
        // The bytes are copied out before Unmap, after which the mapped pointer is no longer
        // valid.
        bytes.assign(static_cast<const uint8_t *>(mapped.pData), static_cast<const uint8_t *>(mapped.pData) + size);
        D3D11Api.Context->Unmap(staging, 0);
    }
    staging->Release();
    return bytes;
}

TEST_F(Restart, HandleResourcesComeBackWithTheirContents)
{
    // Handles as the front end keeps them: a system copy, and the back end's objects in their part.
    const int vertexBuffer = Handle_Create(QV_HANDLETYPE_VERTEX_BUFFER, 0, -1);
    const int shaderHandle = Handle_Create(QV_HANDLETYPE_SHADER, 0, -1);
    const int constantHandle = Handle_Create(QV_HANDLETYPE_SHADER_CONSTANT_BUFFER, 0, -1);
    auto *buffer = reinterpret_cast<DEVICE_BUFFER_RECORD *>(Handle_Lookup(vertexBuffer));
    auto *shader = reinterpret_cast<SHADER_RECORD *>(Handle_Lookup(shaderHandle));
    auto *constants = reinterpret_cast<SHADER_CONSTANT_BUFFER_RECORD *>(Handle_Lookup(constantHandle));
    ASSERT_TRUE(buffer && shader && constants);

    // 16 bytes times 4 elements is 64, the size of the system copy and of the device buffer below.
    buffer->ElementSize = 16;
    buffer->ElementCount = 4;
    buffer->SystemCopy = QV_ALLOC(64);
    // The pattern runs 1, 4, 7 up to 190, so it never wraps in a byte and holds no zero that a
    // cleared buffer could match.
    for (int i = 0; i < 64; ++i) static_cast<uint8_t *>(buffer->SystemCopy)[i] = static_cast<uint8_t>(3 * i + 1);
    const D3D11_BUFFER_DESC desc = {64, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    // Made without initial data, and nothing uploads the pattern before the restart. If the new
    // buffer holds it afterwards, it can only have come from the system copy.
    ASSERT_EQ(S_OK, ID3D11Device_CreateBuffer(&desc, nullptr, reinterpret_cast<ID3D11Buffer **>(&buffer->PlatformStorage[0])));

    const D3D11_SHADER_CODE &code = D3D11ShaderCode.Base[0];
    shader->Kind = 0;
    shader->CodeSize = code.Size;
    // The record gets its own copy of the code, separate from the built-in table, to rebuild the
    // shader from.
    shader->Code = QV_ALLOC(static_cast<size_t>(code.Size));
    memcpy(shader->Code, code.Code, static_cast<size_t>(code.Size));
    ASSERT_EQ(S_OK, ID3D11Device_CreateVertexShader(shader->Code, static_cast<SIZE_T>(code.Size), nullptr,
                                                    reinterpret_cast<ID3D11VertexShader **>(&shader->PlatformStorage[0])));

    D3D11_CONSTANT_BUFFER *record = Graphics_D3D11_ConstantBuffer_Create(64, 0);
    ASSERT_NE(nullptr, record);
    static_cast<float *>(record->Copy)[0] = 42.0f;
    Graphics_D3D11_ConstantBuffer_Update(record);
    // A constant buffer handle keeps a pointer to its record in element 1, whereas the other two
    // keep the device object itself in element 0.
    constants->PlatformStorage[1] = reinterpret_cast<uintptr_t>(record);

    const D3D11_OBJECT_COUNTS alive = D3D11Api.Counts;
    ASSERT_EQ(0, Graphics_D3D11_RestartDevice(0, 0, 0, 0, 0));
    EXPECT_EQ(0, memcmp(&alive, &D3D11Api.Counts, sizeof alive)) << "each old object released, each new one made";
    // Read from the record again, because the restart replaced the object and the earlier pointer
    // is dead. The constant buffer's `record` stays the same across the restart; just its Buffer
    // is new.
    auto *newBuffer = reinterpret_cast<ID3D11Buffer *>(buffer->PlatformStorage[0]);
    ASSERT_NE(nullptr, newBuffer);
    const std::vector<uint8_t> bytes = ReadBuffer(newBuffer, 64);
    ASSERT_EQ(64u, bytes.size());
    EXPECT_EQ(0, memcmp(bytes.data(), buffer->SystemCopy, 64)) << "refilled from the system copy";
    EXPECT_NE(0u, shader->PlatformStorage[0]);
    ASSERT_NE(nullptr, record->Buffer);
    EXPECT_EQ(1, record->Changed) << "the copy goes up again with the next upload";
    EXPECT_FLOAT_EQ(42.0f, static_cast<float *>(record->Copy)[0]);

    // The objects go back through the wrappers to keep the counters balanced. The storage is then
    // zeroed so that no handle still points at a released object when it is deleted.
    ID3D11Buffer_Release(newBuffer);
    ID3D11VertexShader_Release(reinterpret_cast<ID3D11VertexShader *>(shader->PlatformStorage[0]));
    buffer->PlatformStorage[0] = shader->PlatformStorage[0] = 0;
    Graphics_D3D11_ConstantBuffer_Release(record);
    constants->PlatformStorage[1] = 0;
    for (int handle : {vertexBuffer, shaderHandle, constantHandle}) EXPECT_EQ(0, Handle_Delete(handle));
}

}  // namespace
