// The Text Services Framework sink and the candidate lists it reads, against fake UI elements.
#include "TextInputFixture.h"

#include "QvMemory.h"

#include <oleauto.h>

#include <set>

namespace {

// A candidate-list UI element with the candidates the test gives; GetString fails for the indices
// in unreadable.
class FakeCandidates : public Q_ITfCandidateListUIElement {
public:
    std::vector<std::wstring> candidates;
    std::set<UINT> unreadable;
    UINT selection = 0;
    bool selectionFails = false;
    // Starts at 1 for the test's own hold on the object. A test can compare it with 1 afterwards
    // to see whether the code under test released everything it took.
    LONG references = 1;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override
    {
        if (IsEqualIID(id, QV_IID_ITfCandidateListUIElement) || IsEqualIID(id, __uuidof(ITfUIElement)) ||
            IsEqualIID(id, __uuidof(IUnknown))) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++references; }
    // Only counts and never deletes, because the fakes are locals or members whose lifetime the
    // test decides.
    ULONG STDMETHODCALLTYPE Release() override { return (ULONG)--references; }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetGUID(GUID *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Show(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsShown(BOOL *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUpdatedFlags(DWORD *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDocumentMgr(ITfDocumentMgr **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCount(UINT *count) override
    {
        *count = (UINT)candidates.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSelection(UINT *index) override
    {
        *index = selection;
        // The index is written even when the call fails, so a reader has to go by the result code
        // and not by the value.
        return selectionFails ? E_FAIL : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetString(UINT index, BSTR *text) override
    {
        // GetCount still includes an unreadable index, so the reader meets the failure in the
        // middle of the list. The output is left untouched then.
        if (index >= candidates.size() || unreadable.count(index)) return E_FAIL;
        *text = SysAllocString(candidates[index].c_str());
        // The string now belongs to the caller, who frees it with SysFreeString.
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageIndex(UINT *, UINT, UINT *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPageIndex(UINT *, UINT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentPage(UINT *) override { return E_NOTIMPL; }
};

// The UI-element manager of a fake thread manager: element 7 is the candidate list, element 8 an
// element of another kind, others do not exist.
class FakeElements : public ITfUIElementMgr {
public:
    FakeCandidates *candidates = nullptr;
    FakeCandidates other;  // answers QueryInterface for ITfUIElement only

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The fixed answers of AddRef and Release never reach zero; nothing is counted because the
    // object lives as long as the fake manager that holds it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE BeginUIElement(ITfUIElement *, BOOL *, DWORD *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UpdateUIElement(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndUIElement(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUIElement(DWORD id, ITfUIElement **element) override
    {
        if (id == 7) {
            // The element is returned with a reference the caller must release, as COM requires;
            // FakeCandidates counts it. The candidates pointer has to be set before element 7 is
            // asked for.
            candidates->AddRef();
            *element = candidates;
            return S_OK;
        }
        // This element exists but refuses every QueryInterface, so the sink gets a valid element
        // that cannot be turned into a candidate list.
        if (id == 8) {
            *element = &plain;
            return S_OK;
        }
        *element = nullptr;
        return E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE EnumUIElements(IEnumTfUIElements **) override { return E_NOTIMPL; }

    // A UI element that is not a candidate list.
    class Plain : public ITfUIElement {
    public:
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override
        {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
        HRESULT STDMETHODCALLTYPE GetDescription(BSTR *) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetGUID(GUID *) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Show(BOOL) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE IsShown(BOOL *) override { return E_NOTIMPL; }
    } plain;
};

// Stands in for the thread manager: the sink asks it for its UI-element manager only.
class FakeThreadManager : public IUnknown {
public:
    FakeElements elements;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override
    {
        // The UI-element manager is the one interface on offer. No reference is added because
        // FakeElements does not count them.
        if (IsEqualIID(id, __uuidof(ITfUIElementMgr))) {
            *object = &elements;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

// Fetches the pointer afresh on each use, so no check holds on to a list that a later read has
// replaced.
const CANDIDATELIST *List() { return InputString.CandidateList; }

// Offsets in a CANDIDATELIST are bytes from the start of the structure, hence the step through a
// BYTE pointer. The text is copied up to its terminator.
std::wstring At(DWORD offset)
{
    return reinterpret_cast<const wchar_t *>(reinterpret_cast<const BYTE *>(List()) + offset);
}

// The list read from the element is kept in the global InputString, so it is freed after each
// case. The element itself is new for every case, as GoogleTest builds a fresh fixture object each
// time.
class CandidateRead : public ::testing::Test {
protected:
    void TearDown() override { InputString_FreeCandidateList(); }
    FakeCandidates element;
};

TEST_F(CandidateRead, NoCandidatesGiveABareHeader)
{
    // A selection that points at nothing must not reach the list: with no candidates dwSelection
    // is expected to be 0, not 5.
    element.selection = 5;
    InputString_ReadCandidateList(&element);
    ASSERT_NE(List(), nullptr);
    // 24 bytes are the six DWORD fields before dwOffset. sizeof(CANDIDATELIST) would be 28, as the
    // declaration includes one offset entry.
    EXPECT_EQ(InputString.CandidateListSize, 24);
    EXPECT_EQ(List()->dwSize, 24u);
    EXPECT_EQ(List()->dwStyle, 0u);
    EXPECT_EQ(List()->dwCount, 0u);
    EXPECT_EQ(List()->dwSelection, 0u);
    EXPECT_EQ(List()->dwPageStart, 0u);
    EXPECT_EQ(List()->dwPageSize, 0u);
}

TEST_F(CandidateRead, ThreeCandidatesLaidOutInOrder)
{
    element.candidates = {L"A", L"BC", L""};
    element.selection = 1;
    InputString_ReadCandidateList(&element);
    ASSERT_NE(List(), nullptr);
    // 24-byte header, three offsets, then "A", "BC" and "" each with its terminator.
    EXPECT_EQ(List()->dwSize, 24u + 12u + (2u + 3u + 1u) * 2u);
    EXPECT_EQ(List()->dwCount, 3u);
    EXPECT_EQ(List()->dwSelection, 1u);
    // The strings start after the header and three offsets, 24 + 3 * 4 = 36. "A" with its
    // terminator takes 4 bytes, giving 40; "BC" takes 6, giving 46; the empty string takes 2 and
    // ends at 48, the dwSize checked above.
    EXPECT_EQ(List()->dwOffset[0], 36u);
    EXPECT_EQ(List()->dwOffset[1], 40u);
    EXPECT_EQ(List()->dwOffset[2], 46u);
    EXPECT_EQ(At(36), L"A");
    EXPECT_EQ(At(40), L"BC");
    EXPECT_EQ(At(46), L"");
    wchar_t buffer[8];
    // The returned length leaves out the terminator.
    EXPECT_EQ(GetIMECandidate(1, buffer, 8), 2);
    EXPECT_EQ(std::wstring(buffer), L"BC");
}

TEST_F(CandidateRead, AnUnreadableCandidateIsAnEmptyString)
{
    element.candidates = {L"A", L"lost", L"C"};
    element.unreadable = {1};
    InputString_ReadCandidateList(&element);
    ASSERT_NE(List(), nullptr);
    // The failed candidate keeps its offset and a lone 2-byte terminator, so the candidates after
    // it keep their indices: 24 + 12 + 4 + 2 + 4 = 46 bytes.
    EXPECT_EQ(List()->dwSize, 24u + 12u + 4u + 2u + 4u);
    EXPECT_EQ(At(List()->dwOffset[1]), L"");
    EXPECT_EQ(At(List()->dwOffset[2]), L"C");
}

TEST_F(CandidateRead, AFailedSelectionGivesABareHeader)
{
    // The candidate itself is readable, so an empty list can only come from the failed selection
    // query.
    element.candidates = {L"A"};
    element.selectionFails = true;
    InputString_ReadCandidateList(&element);
    ASSERT_NE(List(), nullptr);
    EXPECT_EQ(List()->dwSize, 24u);
    EXPECT_EQ(List()->dwCount, 0u);
}

TEST(Sink, IUnknownRules)
{
    // Taken before the sink is created, so that the equal count at the end shows the last Release
    // freed it.
    const int blocks = Memory_GetBlockCount();
    QV_UIElementSink *sink = QV_UIElementSink::Create();
    ASSERT_NE(sink, nullptr);
    // Starts as a non-null value so that the null check below proves the refused query cleared it.
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(sink->QueryInterface(__uuidof(IUnknown), nullptr), E_INVALIDARG);
    EXPECT_EQ(sink->QueryInterface(__uuidof(ITfSource), &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(sink->QueryInterface(__uuidof(IUnknown), &out), S_OK);
    EXPECT_EQ(out, static_cast<ITfUIElementSink *>(sink));
    EXPECT_EQ(sink->QueryInterface(__uuidof(ITfUIElementSink), &out), S_OK);
    // Creation gives one reference and the two successful queries one each, so three releases
    // count down 2, 1, 0. The refused queries must have added none.
    EXPECT_EQ(sink->Release(), 2u);
    EXPECT_EQ(sink->Release(), 1u);
    EXPECT_EQ(sink->Release(), 0u);
    EXPECT_EQ(Memory_GetBlockCount(), blocks);
}

TEST(Sink, UIElementsHideTheCandidateWindowAndFeedTheList)
{
    FakeThreadManager manager;
    FakeCandidates candidates;
    manager.elements.candidates = &candidates;
    candidates.candidates = {L"x", L"y"};
    ITfThreadMgrEx *saved = InputString.ThreadManager;
    const int open = InputString.OpenCandidateElements;
    // The fake has only the three IUnknown methods in its table, so code that runs while it is
    // installed may call nothing else through this pointer.
    InputString.ThreadManager = reinterpret_cast<ITfThreadMgrEx *>(&manager);
    InputString.OpenCandidateElements = 0;
    QV_UIElementSink *sink = QV_UIElementSink::Create();

    BOOL show = TRUE;
    // The checks here are EXPECT and not ASSERT: an ASSERT would return early and leave the
    // pointer to the local fake in InputString. For an unknown element the manager's error comes
    // back and show keeps its value.
    EXPECT_EQ(sink->BeginUIElement(99, &show), E_INVALIDARG);
    EXPECT_EQ(show, TRUE);
    EXPECT_EQ(sink->BeginUIElement(8, &show), S_OK);  // not a candidate list
    EXPECT_EQ(show, FALSE);
    EXPECT_EQ(GetIMECandidateCount(nullptr), 0);

    show = TRUE;
    EXPECT_EQ(sink->BeginUIElement(7, &show), S_OK);
    EXPECT_EQ(show, FALSE);
    EXPECT_EQ(GetIMECandidateCount(nullptr), 2);
    candidates.candidates.push_back(L"z");
    // The list was read when the element began; the update makes the sink read it again, which
    // takes the count from 2 to 3.
    EXPECT_EQ(sink->UpdateUIElement(7), S_OK);
    EXPECT_EQ(GetIMECandidateCount(nullptr), 3);
    EXPECT_EQ(sink->UpdateUIElement(99), E_INVALIDARG);
    EXPECT_EQ(sink->EndUIElement(7), S_OK);
    EXPECT_EQ(GetIMECandidateCount(nullptr), 0);
    EXPECT_EQ(candidates.references, 1);  // every element reference taken was given back

    sink->Release();
    // The real manager and counter go back because the library keeps running for the cases that
    // follow.
    InputString.ThreadManager = saved;
    InputString.OpenCandidateElements = open;
}

// Under this system the framework is there from Windows 7 on; switched off, the IME serves alone.
TEST(Sink, TextServicesFollowTheSetting)
{
    if (SystemReport.WindowsVersion < QV_WINVER_7) GTEST_SKIP() << "no text services before Windows 7";
    EXPECT_NE(InputString.ThreadManager, nullptr);
    EXPECT_NE(InputString.Sink, nullptr);
    // The setting takes effect when text input starts, so each change is followed by a terminate
    // and initialise.
    SetUseTSF(0);
    InputString_Terminate();
    InputString_Initialize();
    EXPECT_EQ(InputString.ThreadManager, nullptr);
    // Besides testing the way back, this leaves text services on again for later cases.
    SetUseTSF(1);
    InputString_Terminate();
    InputString_Initialize();
    EXPECT_NE(InputString.ThreadManager, nullptr);
}

} // namespace
