// Handles: forms, reference counts, typed values at their edges, names and
// the exact log texts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "persistence_fixture.h"
#include "support/system_log_capture.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using test::SystemLogCapture;

using HandleTest = test::PersistenceTest;

// The handle counts as open, but there is no root dictionary to hold its node. Reads and writes
// then fail by returning false, and the caller has to check for that.
TEST_F(HandleTest, AKeyedHandleWithoutItsTypesRootHasNoNodeAndCreatesNothing) {
  SystemLogCapture log;
  auto game = Manager().OpenDataHandle(ePersistentDataType_GameData, L"wrap1", false);
  EXPECT_TRUE(game->IsOpen());
  EXPECT_FALSE(game->HandleAlreadyExisted());
  CStringW text;
  EXPECT_FALSE(game->GetStringValue(CStringW(L"Name"), text, false));
  EXPECT_FALSE(game->SetStringValue(CStringW(L"Name"), CStringW(L"x")));
  EXPECT_TRUE(log.Contains(
      "CPersistentDataHandle::SetStringValue() failed to write key Name: no dictionary to write "
      "to"));
  EXPECT_FALSE(game->SetNumericValue(L"PlayCount", 1));
  // An empty stamp is a valid value elsewhere, so this failure comes from the missing node and not
  // from the argument.
  EXPECT_FALSE(game->SetTimeStamp(L"LastPlayed", CQORTimeStamp{}));
  EXPECT_FALSE(game->DeleteValue(CStringW(L"Name")));
  game->Release();

  auto root = Manager().OpenDataHandle(ePersistentDataType_GameData, false);
  // False shows that the keyed open did not create the type's root on the side.
  EXPECT_FALSE(root->HandleAlreadyExisted());
  root->Release();
}

TEST_F(HandleTest, AKeyedHandleCreatesItsDictionaryOnceTheRootExists) {
  // The order matters: with the root open first, the keyed open can add its dictionary below it.
  auto root = Manager().OpenDataHandle(ePersistentDataType_GameData, false);
  auto game = Manager().OpenDataHandle(ePersistentDataType_GameData, L"wrap1", false);
  EXPECT_FALSE(game->HandleAlreadyExisted());
  EXPECT_TRUE(game->SetStringValue(CStringW(L"Name"), CStringW(L"Game")));
  std::vector<CStringW> children;
  // The dictionary of a keyed handle is a child of its type's root, so it is listed there under
  // its key.
  root->GetChildHandleNames(children);
  EXPECT_EQ(children, std::vector<CStringW>{L"wrap1"});
  EXPECT_TRUE(root->HasChildHandle(L"wrap1"));
  // Keys are compared with their case.
  EXPECT_FALSE(root->HasChildHandle(L"WRAP1"));
  game->Release();
  root->Release();
}

TEST_F(HandleTest, TheSameTopLevelAndKeyedHandlesAreReused) {
  auto first = Manager().OpenDataHandle(ePersistentDataType_ClientData, false);
  auto second = Manager().OpenDataHandle(ePersistentDataType_ClientData, false);
  EXPECT_EQ(first, second);
  // Two opens returned one handle with a count of 2, so AddRef gives 3 and the release after it
  // brings back 2.
  EXPECT_EQ(first->AddRef(), 3);
  EXPECT_EQ(first->Release(), 2);
  // The ASCII flag is part of what identifies a handle, so the same type opened with the other
  // setting gets its own.
  auto ascii = Manager().OpenDataHandle(ePersistentDataType_ClientData, true);
  EXPECT_NE(ascii, first);
  auto keyed = Manager().OpenDataHandle(ePersistentDataType_ClientData, L"k", false);
  auto keyedAgain = Manager().OpenDataHandle(ePersistentDataType_ClientData, L"k", false);
  EXPECT_EQ(keyed, keyedAgain);
  auto child = Manager().OpenChildHandle(first, L"c", false);
  auto childAgain = Manager().OpenChildHandle(first, L"c", false);
  EXPECT_NE(child, childAgain);  // child handles are never reused
  // One release for each open. The reused handles appear twice in the list, because each open
  // added a reference.
  for (const auto& handle : {childAgain, child, keyedAgain, keyed, ascii, second, first}) {
    handle->Release();
  }
  EXPECT_FALSE(first->IsOpen());
  // Closed handles stay with the manager. The five are the client root, its ASCII form, the keyed
  // handle and two child handles.
  EXPECT_EQ(Manager().HandleCount(), 5u);
}

TEST_F(HandleTest, AnyTypeOutsideTheTablesGetsNoHandle) {
  // Both forms return null for a type outside the tables, so callers that take the type from
  // elsewhere must test the result.
  EXPECT_EQ(Manager().OpenDataHandle(static_cast<ePersistentDataType>(12), false), nullptr);
  EXPECT_EQ(Manager().OpenDataHandle(static_cast<ePersistentDataType>(-1), L"k", false), nullptr);
  EXPECT_FALSE(Manager().SyncPrefs(static_cast<ePersistentDataType>(12)));
  EXPECT_FALSE(Manager().DeleteDataHandle(static_cast<ePersistentDataType>(12)));
}

TEST_F(HandleTest, NumbersOfEveryWidthShareOneUnsigned64BitValue) {
  auto handle = Manager().OpenDataHandle(ePersistentDataType_ClientData, false);
  // The int is widened with its sign, so -1 fills all 64 bits. The reads below take that one
  // stored pattern at different widths.
  EXPECT_TRUE(handle->SetNumericValue(L"N", -1));
  unsigned long wide = 0;
  int narrow = 0;
  unsigned int unsignedNarrow = 0;
  bool flag = false;
  EXPECT_TRUE(handle->GetNumericValue(L"N", wide, true));
  EXPECT_EQ(wide, 18446744073709551615UL);
  EXPECT_TRUE(handle->GetNumericValue(L"N", narrow, true));
  EXPECT_EQ(narrow, -1);
  EXPECT_TRUE(handle->GetNumericValue(L"N", unsignedNarrow, true));
  // The low 32 bits of the stored pattern are all set, which is 4294967295 when read as unsigned.
  EXPECT_EQ(unsignedNarrow, 4294967295u);

  EXPECT_TRUE(handle->SetNumericValue(L"N", 4294967295u));
  EXPECT_TRUE(handle->GetNumericValue(L"N", wide, true));
  EXPECT_EQ(wide, 4294967295UL);  // an unsigned value is widened with zeros

  // This is 2 to the power of 32 plus 2, so a 32-bit read drops the upper part without reporting a
  // failure.
  EXPECT_TRUE(handle->SetNumericValue(L"N", 0x100000002UL));
  EXPECT_TRUE(handle->GetNumericValue(L"N", narrow, true));
  EXPECT_EQ(narrow, 2);  // reading as 32 bits keeps the low bits
  EXPECT_TRUE(handle->GetBooleanValue(L"N", flag, true));
  EXPECT_TRUE(flag);  // any non-zero number reads as true

  EXPECT_TRUE(handle->SetBooleanValue(L"N", true));
  EXPECT_TRUE(handle->GetNumericValue(L"N", wide, true));
  // A boolean is kept as the number 1, so numeric reads accept it as well.
  EXPECT_EQ(wide, 1UL);
  handle->Release();
}

TEST_F(HandleTest, BinaryReadsCopyAtMostTheBuffersSize) {
  auto handle = Manager().OpenDataHandle(ePersistentDataType_ClientData, false);
  const unsigned char blob[] = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(handle->SetBinaryValue(L"B", blob, sizeof blob));
  // Filled with 9 so that a byte written past the given size would show.
  unsigned char small[4] = {9, 9, 9, 9};
  unsigned long copied = 0;
  // Six bytes are stored and room for three is given. The read still succeeds, so a caller learns
  // the copied length but not that the value was longer.
  EXPECT_TRUE(handle->GetBinaryValue(L"B", small, 3, &copied, true));
  EXPECT_EQ(copied, 3UL);
  EXPECT_EQ(std::vector<unsigned char>(small, small + 4), (std::vector<unsigned char>{1, 2, 3, 9}));
  // The length output is optional.
  EXPECT_TRUE(handle->GetBinaryValue(L"B", small, 4, nullptr, true));
  // A length of zero is valid as long as the pointer is not null. A null pointer is refused even
  // with length zero, as the log test shows.
  ASSERT_TRUE(handle->SetBinaryValue(L"Empty", blob, 0));
  EXPECT_TRUE(handle->GetBinaryValue(L"Empty", small, 4, &copied, true));
  EXPECT_EQ(copied, 0UL);
  handle->Release();
}

TEST_F(HandleTest, FailedReadsLeaveTheirOutputsUnchanged) {
  auto handle = Manager().OpenDataHandle(ePersistentDataType_ClientData, false);
  handle->SetStringValue(CStringW(L"Text"), CStringW(L"t"));
  handle->SetNumericValue(L"Number", 7);
  CStringW text = L"before";
  CStringA narrow = "before";
  unsigned long number = 99;
  int integer = 99;
  bool flag = true;
  CQORTimeStamp stamp;
  // A marker value: a failed read that reset the stamp would clear it.
  stamp.nanoseconds = 5;
  // The calls mix the two ways to fail, a value of another kind and a missing one. Callers can
  // therefore set a default first and ignore the result.
  EXPECT_FALSE(handle->GetStringValue(CStringW(L"Number"), text, false));
  EXPECT_FALSE(handle->GetStringValue(CStringA("Missing"), narrow, false));
  EXPECT_FALSE(handle->GetNumericValue(L"Text", number, false));
  EXPECT_FALSE(handle->GetNumericValue(L"Missing", integer, false));
  EXPECT_FALSE(handle->GetBooleanValue(L"Text", flag, false));
  EXPECT_FALSE(handle->GetTimeStamp(L"Number", stamp, false));
  EXPECT_TRUE(text == L"before");
  EXPECT_TRUE(narrow == "before");
  EXPECT_EQ(number, 99UL);
  EXPECT_EQ(integer, 99);
  EXPECT_TRUE(flag);
  EXPECT_EQ(stamp.nanoseconds, 5);
  handle->Release();
}

TEST_F(HandleTest, NamesListValuesAndChildrenInStoredOrderWithoutClearing) {
  auto handle = Manager().OpenDataHandle(ePersistentDataType_InstallData, false);
  handle->SetStringValue(CStringW(L"zeta"), CStringW(L"1"));
  // Opening the child adds its entry between the two values, so the lists also show that each call
  // picks its own kind and keeps the order.
  Manager().OpenChildHandle(handle, L"child", false)->Release();
  handle->SetStringValue(CStringW(L"alpha"), CStringW(L"2"));
  // An entry placed in the list beforehand, which must still be in front afterwards because names
  // are appended.
  std::vector<CStringW> values{L"kept"};
  std::vector<CStringW> children;
  handle->GetValueNames(values);
  handle->GetChildHandleNames(children);
  EXPECT_EQ(values, (std::vector<CStringW>{L"kept", L"zeta", L"alpha"}));
  EXPECT_EQ(children, std::vector<CStringW>{L"child"});
  // Written under a wide name and deleted under a narrow one: both forms address the same entry.
  EXPECT_TRUE(handle->DeleteValue(CStringA("zeta")));
  // Deleting a missing value counts as success, since the result is the same. Without a node the
  // call fails instead.
  EXPECT_TRUE(handle->DeleteValue(CStringW(L"never there")));
  values.clear();
  handle->GetValueNames(values);
  EXPECT_EQ(values, std::vector<CStringW>{L"alpha"});
  handle->Release();
  values.clear();
  handle->GetValueNames(values);  // closed: no node
  EXPECT_TRUE(values.empty());
}

// A value that is not a dictionary is no node: a handle on it has no node,
// and opening it neither mistakes the value for a dictionary nor replaces it.
TEST_F(HandleTest, AValueOfAnotherKindIsNeverTakenForANode) {
  auto root = Manager().OpenDataHandle(ePersistentDataType_GameData, false);
  // Puts a text where a keyed handle expects its dictionary.
  root->SetStringValue(CStringW(L"wrap1"), CStringW(L"not a record"));
  auto game = Manager().OpenDataHandle(ePersistentDataType_GameData, L"wrap1", false);
  EXPECT_FALSE(game->HandleAlreadyExisted());
  EXPECT_FALSE(game->SetStringValue(CStringW(L"Name"), CStringW(L"x")));
  // The child form takes another path to the same entry and must treat it the same way.
  auto child = Manager().OpenChildHandle(root, L"wrap1", false);
  EXPECT_FALSE(child->SetNumericValue(L"N", 1));
  CStringW text;
  // Read last, after both handles tried to write, so a text replaced by a dictionary would be
  // noticed.
  EXPECT_TRUE(root->GetStringValue(CStringW(L"wrap1"), text, true));
  EXPECT_TRUE(text == L"not a record");
  child->Release();
  game->Release();
  root->Release();
}

// Each message when a read is asked to log a missing value, and the lines
// that kind mismatches always write.
TEST_F(HandleTest, ReadsAndWritesLogTheirExactTexts) {
  // The two values give the cases something of the wrong kind to read. The other names in the
  // table are not stored.
  auto handle = Manager().OpenDataHandle(ePersistentDataType_ClientData, false);
  handle->SetStringValue(CStringW(L"Text"), CStringW(L"t"));
  handle->SetNumericValue(L"Number", 1);
  const struct {
    const char* expected;
    std::function<bool(IPersistentDataHandle&)> call;
  } cases[] = {
      {"CPersistentDataHandle::GetStringValue() failed to read key Missing",
       [](auto& h) {
         CStringW out;
         return h.GetStringValue(CStringW(L"Missing"), out, true);
       }},
      {"CPersistentDataHandle::GetStringValue() failed to read key Narrow",
       [](auto& h) {
         CStringA out;
         return h.GetStringValue(CStringA("Narrow"), out, true);
       }},
      {"GetStringValue did not return a string",
       [](auto& h) {
         CStringW out;
         // The flag is off here. It silences missing values, while a value of the wrong kind is
         // logged regardless.
         return h.GetStringValue(CStringW(L"Number"), out, false);
       }},
      {"CPersistentDataHandle::GetNumericValue() failed to read key Missing",
       [](auto& h) {
         unsigned long out;
         return h.GetNumericValue(L"Missing", out, true);
       }},
      {"CPersistentDataHandle::GetNumericValue() failed to read key Flag",
       [](auto& h) {
         bool out;
         // The boolean getter reports under the name of the numeric one, and the expected text
         // follows that.
         return h.GetBooleanValue(L"Flag", out, true);
       }},
      {"GetNumbericValue did not return a number",
       [](auto& h) {
         int out;
         return h.GetNumericValue(L"Text", out, false);
       }},
      {"CPersistentDataHandle::GetBinaryValue() failed to read key Text",
       [](auto& h) {
         unsigned char out[4];
         // A value of the wrong kind is reported here with the same text as a missing one, and
         // with the flag set.
         return h.GetBinaryValue(L"Text", out, 4, nullptr, true);
       }},
      {"CPersistentDataHandle::GetBinaryValue() invalid param, Blob",
       [](auto& h) { return h.GetBinaryValue(L"Blob", nullptr, 4, nullptr, false); }},
      {"CPersistentDataHandle::SetBinaryValue() invalid argument, Blob",
       [](auto& h) { return h.SetBinaryValue(L"Blob", nullptr, 0); }},
      {"CPersistentDataHandle::GetTimeStamp() failed to read key Number",
       [](auto& h) {
         CQORTimeStamp out;
         return h.GetTimeStamp(L"Number", out, true);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // A new capture for each case, so a line logged by an earlier one cannot satisfy the check.
    SystemLogCapture log;
    EXPECT_FALSE(c.call(*handle));
    EXPECT_TRUE(log.Contains(c.expected));
  }
  // Without the flag a missing value is silent.
  SystemLogCapture log;
  CStringW out;
  EXPECT_FALSE(handle->GetStringValue(CStringW(L"Missing"), out, false));
  // The list must be completely empty, which also rules out a message with a different text.
  EXPECT_TRUE(log.Texts().empty());
  handle->Release();
}

TEST_F(HandleTest, DeletingANodeRemovesItAndDeletingItAgainLogs) {
  auto root = Manager().OpenDataHandle(ePersistentDataType_GameData, false);
  auto game = Manager().OpenDataHandle(ePersistentDataType_GameData, L"wrap1", false);
  // Deletes the node through its own handle. The root handle sees the change at once, because both
  // work on the same tree.
  EXPECT_TRUE(game->Delete());
  EXPECT_FALSE(root->HasChildHandle(L"wrap1"));
  SystemLogCapture log;
  // The handle object outlives its node and can still be called. The second attempt finds nothing
  // to remove, logs it and returns false.
  EXPECT_FALSE(game->Delete());
  EXPECT_TRUE(log.Contains("CPersistentDataHandle::Delete() could not find key to delete it"));
  game->Release();
  root->Release();
}

TEST_F(HandleTest, AChildWithoutAParentIsAProgrammingError) {
  // The death test runs the call in a child process and looks for the text of the failed assertion
  // in its error output, so it needs a build with assertions enabled.
  EXPECT_DEATH(Manager().OpenChildHandle(nullptr, L"child", false), "parent != nullptr");
}

TEST_F(HandleTest, InitLogsItsEntryAndASecondManagerIsRefused) {
  SystemLogCapture log;
  // The fixture's manager is still alive, and one manager at a time may be initialised.
  CPersistenceManager second;
  EXPECT_EQ(second.Init(), E_FAIL);
  // The entry line is written before the refusal, so it appears for a failed start too.
  EXPECT_TRUE(log.Contains("entered CPersistenceManager::Init()"));
  // The failed attempt must not replace the registered instance, which other code would then reach
  // through GetInstance.
  EXPECT_EQ(CPersistenceManager::GetInstance(), &Manager());
}

}  // namespace
}  // namespace qor
