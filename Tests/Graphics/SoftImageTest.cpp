// The soft-image handle type's life cycle.
#include "QvGraphics.h"

#include <gtest/gtest.h>

TEST(SoftImages, RegisteredOnceAndEndedOnce)
{
    EXPECT_EQ(SoftImage_Terminate(), -1);
    EXPECT_EQ(DeleteAllSoftImages(), -1);
    ASSERT_EQ(SoftImage_Initialize(), 0);
    EXPECT_EQ(SoftImage_Initialize(), -1);
    // With the type registered but no image made, deleting all gives 0, so the -1 above means an
    // unregistered type and not an empty one.
    EXPECT_EQ(DeleteAllSoftImages(), 0);
    // A soft image's pixels go with its handle.
    const int handle = Handle_Create(QV_HANDLETYPE_SOFTIMAGE, 0, -1);
    ASSERT_GE(handle, 0);
    SOFTIMAGE_RECORD *record = reinterpret_cast<SOFTIMAGE_RECORD *>(Handle_Lookup(handle));
    ASSERT_EQ(AllocBaseImageARGB8(16, 16, &record->Image), 0);
    EXPECT_EQ(DeleteAllSoftImages(), 0);
    // The delete frees the handle's slot, so record must not be read from here on.
    EXPECT_EQ(Handle_Lookup(handle), nullptr);
    EXPECT_EQ(SoftImage_Terminate(), 0);
    EXPECT_EQ(SoftImage_Terminate(), -1);
}
