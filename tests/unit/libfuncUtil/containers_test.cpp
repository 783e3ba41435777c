/*
 * Unit tests for the four containers reached through pUtilFunc: a queue and a stack, both in a
 * linked and in an array form. The static assertions first pin the layout of the function tables,
 * since a moved slot would make a caller jump to the wrong function. The adapters made by
 * FAMILY_OPS give the four tables one set of names, so the typed tests at the top run the same
 * steps on them and branch only on F::fifo. The hooks report through global counters, which the
 * fixture resets before a test body runs. The plain tests at the end cover what differs between
 * the forms: the trusted count of the linked queue, the ring of the array queue and the full use
 * of slots in the array stack.
 */
#include "krv_test_root.h"
#include "util_function.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

using ::testing::HasSubstr;

namespace {

// The array forms have isFull at slot 2; the linked forms none: 15 and 14 slots.
static_assert(sizeof(util_queue_linkedList_ops_t) == 14 * sizeof(void *));
static_assert(sizeof(util_stack_linkedList_ops_t) == 14 * sizeof(void *));
static_assert(sizeof(util_queue_arrayList_ops_t) == 15 * sizeof(void *));
static_assert(sizeof(util_stack_arrayList_ops_t) == 15 * sizeof(void *));
// With isFull in slot 2 of the array form, insert moves to slot 3, which is byte 24 when pointers
// take 8 bytes.
static_assert(offsetof(util_queue_arrayList_ops_t, Func_queue_high_arrayList_insert) == 3 * sizeof(void *));
static_assert(offsetof(util_stack_arrayList_ops_t, Func_stack_high_arrayList_isFull) == 2 * sizeof(void *));
// The linked table has no isFull, so display sits in slot 7 and exit_list in slot 13, the last of
// its 14.
static_assert(offsetof(util_queue_linkedList_ops_t, Func_queue_high_linkedList_display) == 7 * sizeof(void *));
static_assert(offsetof(util_stack_linkedList_ops_t, Func_stack_high_linkedList_exit_list) == 13 * sizeof(void *));

// The hooks are plain function pointers that receive no user context, so they can report to a test
// only through globals.
int g_removed = 0;
int g_modified = 0;
std::vector<void *> g_shown;

// Keeps the pointer itself, not a copy of what it points to, so data must outlive the node
// wherever it is dereferenced.
void store_data(util_list_node_t *node, void *data) { node->data = data; }
void count_remove(util_list_node_t *) { ++g_removed; }
// Returns 7 because that differs from the 0, 1 and -1 the tests expect from modify itself; a 7
// seen by a test can only have come through this hook.
int32_t modify_data(util_list_node_t *node, void *data)
{
    ++g_modified;
    node->data = data;
    return 7;
}
// Appends in call order, so g_shown afterwards holds the order in which display walked the
// container.
void show(util_list_node_t *node) { g_shown.push_back(node->data); }

// Turns a small number into a pointer value that is only stored and compared, never dereferenced.
void *word(intptr_t v) { return reinterpret_cast<void *>(v); }

// One adapter per container family, so the shared behaviour is tested once for all four.
#define FAMILY_OPS(Name, C, L, table, prefix, member, fifo_, array_)                                         \
    struct Name {                                                                                            \
        using Cont = C;                                                                                      \
        using List = L;                                                                                      \
        static constexpr bool fifo = fifo_;                                                                  \
        static constexpr bool array = array_;                                                                \
        static const auto *ops() { return pUtilFunc->table; }                                                \
        static Cont *create(const Cont *t) { return ops()->prefix##create(t); }                              \
        static bool isEmpty(Cont *c) { return ops()->prefix##isEmpty(c); }                                   \
        static int32_t insert(Cont *c, void *d) { return ops()->prefix##insert(c, d); }                      \
        static int32_t remove(Cont *c) { return ops()->prefix##remove(c); }                                  \
        static int32_t search(Cont *c, void *k) { return ops()->prefix##search(c, k); }                      \
        static int32_t modify(Cont *c, int32_t p, void *d) { return ops()->prefix##modify(c, p, d); }        \
        static int32_t clear(Cont *c) { return ops()->prefix##clear(c); }                                    \
        static int32_t display(Cont *c) { return ops()->prefix##display(c); }                                \
        static int32_t destroy(Cont **c) { return ops()->prefix##destroy(c); }                               \
        static int32_t getSize(Cont *c) { return ops()->prefix##getSize(c); }                                \
        static void *getNodeData(Cont *c, int32_t p) { return ops()->prefix##getNodeData(c, p); }            \
        static int32_t init_list(List *l, const Cont *t, int32_t n) { return ops()->prefix##init_list(l, t, n); } \
        static int32_t exit_list(List *l) { return ops()->prefix##exit_list(l); }                            \
        static Cont *at(List *l, int i) { return &l->member[i]; }                                            \
    }

// The prefix is pasted onto each operation name: create becomes Func_queue_high_linkedList_create,
// looked up in pUtilFunc->queue_linkedList. The last two arguments are fifo and array. isFull and
// getCount have no adapter, so the plain tests call them directly.
FAMILY_OPS(QueueLinked, queue_high_linkedList_t, queue_high_linkedList_list_t, queue_linkedList,
           Func_queue_high_linkedList_, pqhll, true, false);
FAMILY_OPS(QueueArray, queue_high_arrayList_t, queue_high_arrayList_list_t, queue_arrayList,
           Func_queue_high_arrayList_, pqhal, true, true);
FAMILY_OPS(StackLinked, stack_high_linkedList_t, stack_high_linkedList_list_t, stack_linkedList,
           Func_stack_high_linkedList_, pshll, false, false);
FAMILY_OPS(StackArray, stack_high_arrayList_t, stack_high_arrayList_list_t, stack_arrayList,
           Func_stack_high_arrayList_, pshal, false, true);

// Builds the record that create and init_list take as a pattern. Value initialisation leaves the
// hooks null unless they are asked for. nodeMax matters to the array forms only; the default of 8
// leaves room for the few elements of the typed tests, even in the ring, which holds one fewer
// than its slots.
template <class F> typename F::Cont make_template(bool hooks, uint32_t nodeMax = 8)
{
    typename F::Cont t{};
    // A plain if would still compile this assignment for the linked types; if constexpr discards
    // it, so those types need no nodeMax member.
    if constexpr (F::array)
        t.nodeMax = nodeMax;
    (void)nodeMax;
    if (hooks) {
        t.insert_hook = store_data;
        t.remove_hook = count_remove;
        t.modify_hook = modify_data;
        t.display_hook = show;
    }
    return t;
}

template <class F> class Containers : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, but the globals live as long as the
    // process, so counts from an earlier test would leak into the next without this reset.
    void SetUp() override
    {
        g_removed = 0;
        g_modified = 0;
        g_shown.clear();
    }
    KrvTestRoot root; // the library log of init_list and exit_list lands under it
};

using Families = ::testing::Types<QueueLinked, QueueArray, StackLinked, StackArray>;
TYPED_TEST_SUITE(Containers, Families);

// Position 0 is the element that remove would take next: after inserting 1, 2, 3 it is 1 for a
// queue and 3 for a stack.
TYPED_TEST(Containers, OrderSearchAndDisplay)
{
    using F = TypeParam;
    auto t = make_template<F>(true);
    // create returns a pointer that the test must give back through destroy; the assertion on the
    // next line ends the test early, as nothing below makes sense without a container.
    auto *c = F::create(&t);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(F::isEmpty(c));
    for (intptr_t v : {1, 2, 3})
        EXPECT_EQ(F::insert(c, word(v)), 0);
    EXPECT_FALSE(F::isEmpty(c));
    EXPECT_EQ(F::getSize(c), 3);
    EXPECT_EQ(F::getNodeData(c, 0), word(F::fifo ? 1 : 3));
    // 2 was inserted in the middle, so its position is 1 in both orders and the check needs no
    // branch on fifo.
    EXPECT_EQ(F::search(c, word(2)), 1);
    EXPECT_EQ(F::search(c, word(9)), -1);
    EXPECT_EQ(F::display(c), 0);
    EXPECT_EQ(g_shown, F::fifo ? (std::vector<void *>{word(1), word(2), word(3)})
                               : (std::vector<void *>{word(3), word(2), word(1)}));
    // One hook call for this remove, then two more when destroy releases the remaining elements,
    // which gives the 3 checked at the end. destroy takes the address of the pointer so that it
    // can set it to null.
    EXPECT_EQ(F::remove(c), 0);
    EXPECT_EQ(F::getSize(c), 2);
    EXPECT_EQ(g_removed, 1);
    EXPECT_EQ(F::destroy(&c), 0);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(g_removed, 3);
}

// Tells the results of modify apart: 1 for an empty container, -1 for a position out of range,
// otherwise whatever the hook returned. getNodeData answers null in both failing cases.
TYPED_TEST(Containers, ModifyEmptyAndBadPosition)
{
    using F = TypeParam;
    auto t = make_template<F>(true);
    auto *c = F::create(&t);
    EXPECT_EQ(F::modify(c, 0, word(5)), 1); // empty: the hook is not called
    EXPECT_EQ(g_modified, 0);
    EXPECT_EQ(F::remove(c), 1);
    EXPECT_EQ(F::getNodeData(c, 0), nullptr);
    F::insert(c, word(1));
    // Capturing starts after the calls on the empty container, so the expected error text has to
    // come from position 5 in a container of one element.
    testing::internal::CaptureStderr();
    EXPECT_EQ(F::modify(c, 5, word(5)), -1);
    EXPECT_EQ(F::getNodeData(c, 5), nullptr);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("DBG_ERR:"));
    EXPECT_EQ(g_modified, 0);
    EXPECT_EQ(F::modify(c, 0, word(5)), 7); // the hook's result
    EXPECT_EQ(F::getNodeData(c, 0), word(5));
    F::destroy(&c);
}

// Storing the data is the job of the insert hook. Without it insert still succeeds and adds an
// element, but its data stays null, so searching for &x fails while searching for null finds
// position 0.
TYPED_TEST(Containers, WithoutHooksDataWordsAreZero)
{
    using F = TypeParam;
    auto t = make_template<F>(false);
    auto *c = F::create(&t);
    int x = 0;
    EXPECT_EQ(F::insert(c, &x), 0);
    EXPECT_EQ(F::getNodeData(c, 0), nullptr);
    EXPECT_EQ(F::search(c, &x), -1);
    EXPECT_EQ(F::search(c, nullptr), 0);
    EXPECT_EQ(F::modify(c, 0, &x), 0); // no modify hook
    F::destroy(&c);
}

// A null container gives -1 from the calls that return a number, false from isEmpty and null from
// create and getNodeData. destroy is the exception and returns 0, both for a null argument and for
// the address of a null pointer.
TYPED_TEST(Containers, NullContainers)
{
    using F = TypeParam;
    // One capture spans all the calls, so the check at the end needs the message from at least one
    // of them.
    testing::internal::CaptureStderr();
    typename F::Cont *none = nullptr;
    EXPECT_EQ(F::create(nullptr), nullptr);
    EXPECT_FALSE(F::isEmpty(nullptr));
    EXPECT_EQ(F::insert(nullptr, word(1)), -1);
    EXPECT_EQ(F::remove(nullptr), -1);
    EXPECT_EQ(F::search(nullptr, word(1)), -1);
    EXPECT_EQ(F::modify(nullptr, 0, word(1)), -1);
    EXPECT_EQ(F::clear(nullptr), -1);
    EXPECT_EQ(F::getSize(nullptr), -1);
    EXPECT_EQ(F::getNodeData(nullptr, 0), nullptr);
    EXPECT_EQ(F::destroy(nullptr), 0);
    EXPECT_EQ(F::destroy(&none), 0);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("is NULL!"));
}

// init_list builds an array of containers inside the list from an array of templates. A null list
// or a count of 0 is refused with -1.
TYPED_TEST(Containers, ListsOwnTheirRecordsAndReleaseEveryElement)
{
    using F = TypeParam;
    typename F::Cont templates[2] = {make_template<F>(true), make_template<F>(true)};
    typename F::List list{};
    EXPECT_EQ(F::init_list(nullptr, templates, 2), -1);
    EXPECT_EQ(F::init_list(&list, templates, 0), -1);
    ASSERT_EQ(F::init_list(&list, templates, 2), 0);
    EXPECT_TRUE(F::isEmpty(F::at(&list, 0)));
    // Spreads three elements unevenly, one in the first record and two in the second, so a release
    // that skipped a record would leave g_removed below 3.
    F::insert(F::at(&list, 0), word(1));
    F::insert(F::at(&list, 1), word(2));
    F::insert(F::at(&list, 1), word(3));
    // A second init_list releases the first array, elements through the remove hook.
    ASSERT_EQ(F::init_list(&list, templates, 1), 0);
    EXPECT_EQ(g_removed, 3);
    EXPECT_EQ(list.num, 1);
    F::insert(F::at(&list, 0), word(4));
    // Releases the single element added since the second init_list, taking the total from 3 to 4,
    // and sets num back to 0.
    EXPECT_EQ(F::exit_list(&list), 0);
    EXPECT_EQ(g_removed, 4);
    EXPECT_EQ(list.num, 0);
    EXPECT_EQ(F::exit_list(nullptr), -1);
    std::string log = krv_read_file(this->root.path("/dev/util_dbgout.log"));
    // The two lines come from the two releases: the first array held two records, the second held
    // one.
    EXPECT_THAT(log, HasSubstr("free succeed, num;2"));
    EXPECT_THAT(log, HasSubstr("free succeed, num;1"));
}

} // namespace

// Uses only the insert hook, so the other operations also run here with null hooks. The data are
// string pointers, and search gets the same pointer that was stored.
TEST(QueueLinked, HooksStoreDataAndCountsCanDisagree)
{
    KrvTestRoot root;
    const util_queue_linkedList_ops_t *ops = pUtilFunc->queue_linkedList;
    queue_high_linkedList_t t{};
    t.insert_hook = store_data;
    auto *q = ops->Func_queue_high_linkedList_create(&t);
    const char *a = "a", *b = "b", *c = "c";
    for (const char *s : {a, b, c})
        ops->Func_queue_high_linkedList_insert(q, (void *)s);
    EXPECT_EQ(ops->Func_queue_high_linkedList_search(q, (void *)b), 1);
    EXPECT_EQ(ops->Func_queue_high_linkedList_getNodeData(q, 2), c);
    EXPECT_EQ(ops->Func_queue_high_linkedList_getNodeData(q, -3), a); // negative: the front
    // Takes a and b off the front. Only c is left, so the stored count and the walked size agree
    // on 1 until the test changes the member.
    ops->Func_queue_high_linkedList_remove(q);
    ops->Func_queue_high_linkedList_remove(q);
    EXPECT_EQ(ops->Func_queue_high_linkedList_getCount(q), 1);
    EXPECT_EQ(ops->Func_queue_high_linkedList_getSize(q), 1);
    // getSize walks the list, getCount trusts the member.
    q->count = 5;
    EXPECT_EQ(ops->Func_queue_high_linkedList_getSize(q), 1);
    EXPECT_EQ(ops->Func_queue_high_linkedList_getCount(q), 5);
    testing::internal::CaptureStderr();
    // Position 3 is below the altered count of 5 but beyond the one real node, so the call returns
    // null and asks for the count to be reset.
    EXPECT_EQ(ops->Func_queue_high_linkedList_getNodeData(q, 3), nullptr);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("please reset queue->count!"));
    ops->Func_queue_high_linkedList_destroy(&q);
}

// Traces a ring of 4 slots, which holds 3 elements. After 1, 2, 3 the head is 0 and the tail 3;
// the next tail would be 0, equal to the head, so the ring is full. One remove moves the head to 1
// and lets 4 into slot 3. The tail becomes 0, its successor is 1, and the ring is full again.
TEST(QueueArray, RingWrapsAndSearchGivesSlots)
{
    const util_queue_arrayList_ops_t *ops = pUtilFunc->queue_arrayList;
    queue_high_arrayList_t t{};
    t.nodeMax = 4;
    t.insert_hook = store_data;
    auto *q = ops->Func_queue_high_arrayList_create(&t);
    for (intptr_t v : {1, 2, 3})
        EXPECT_EQ(ops->Func_queue_high_arrayList_insert(q, word(v)), 0);
    EXPECT_TRUE(ops->Func_queue_high_arrayList_isFull(q));
    EXPECT_EQ(ops->Func_queue_high_arrayList_insert(q, word(4)), 1);
    EXPECT_EQ(ops->Func_queue_high_arrayList_remove(q), 0);
    EXPECT_EQ(ops->Func_queue_high_arrayList_insert(q, word(4)), 0); // slot 3, tail wraps to 0
    EXPECT_EQ(q->tail, 0u);
    EXPECT_EQ(ops->Func_queue_high_arrayList_insert(q, word(5)), 1);
    EXPECT_EQ(ops->Func_queue_high_arrayList_search(q, word(4)), 3); // slot, not position 2
    EXPECT_EQ(ops->Func_queue_high_arrayList_getNodeData(q, 3), word(4));
    EXPECT_EQ(ops->Func_queue_high_arrayList_getSize(q), 3);
    EXPECT_EQ(ops->Func_queue_high_arrayList_getCount(q), 4); // capacity
    // The occupied slots are now 1 to 3. Slot 0 is where the tail stands, so reading it counts as
    // out of range although the index is below nodeMax.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ops->Func_queue_high_arrayList_getNodeData(q, 0), nullptr); // free slot
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("error: outRange, queue head=1, tail=0, position=0!"));
    ops->Func_queue_high_arrayList_destroy(&q);

    t.nodeMax = 1; // one slot is always kept free: full at once
    q = ops->Func_queue_high_arrayList_create(&t);
    EXPECT_TRUE(ops->Func_queue_high_arrayList_isFull(q));
    EXPECT_EQ(ops->Func_queue_high_arrayList_insert(q, word(1)), 1);
    ops->Func_queue_high_arrayList_destroy(&q);

    // Unlike a capacity of 1, which gives a container that is full from the start, a capacity of 0
    // makes create fail with null.
    t.nodeMax = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ops->Func_queue_high_arrayList_create(&t), nullptr);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("error: malloc array pqueue nodeMax:0 fail!"));
}

// In a list, a record with nodeMax 0 does not make init_list fail: the error is printed and 0 is
// returned. That record then acts as an empty queue that refuses inserts, while its neighbour with
// 3 slots works normally.
TEST(QueueArray, ListRecordWithoutSlotsHoldsNothing)
{
    KrvTestRoot root;
    const util_queue_arrayList_ops_t *ops = pUtilFunc->queue_arrayList;
    queue_high_arrayList_t t[2] = {};
    t[0].nodeMax = 0;
    t[1].nodeMax = 3;
    queue_high_arrayList_list_t list{};
    testing::internal::CaptureStderr();
    ASSERT_EQ(ops->Func_queue_high_arrayList_init_list(&list, t, 2), 0);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("error: malloc array pqa[0].nodeMax:0 fail!"));
    // Reading the captured text ended the previous capture, so a new one is needed to tie the
    // second message to insert.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ops->Func_queue_high_arrayList_insert(&list.pqhal[0], word(1)), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("error: queue_high_arrayList nodeMax:0 <=0!"));
    EXPECT_TRUE(ops->Func_queue_high_arrayList_isEmpty(&list.pqhal[0]));
    EXPECT_EQ(ops->Func_queue_high_arrayList_getSize(&list.pqhal[0]), 0);
    EXPECT_EQ(ops->Func_queue_high_arrayList_remove(&list.pqhal[0]), 1);
    EXPECT_EQ(ops->Func_queue_high_arrayList_insert(&list.pqhal[1], word(1)), 0);
    EXPECT_EQ(ops->Func_queue_high_arrayList_exit_list(&list), 0);
}

// The stack keeps no slot free: nodeMax 4 takes four elements and the fifth insert returns 1.
// Positions count down from the top, so 0 is the 4 pushed last and 3 is the 1 pushed first; search
// uses the same numbering.
TEST(StackArray, UsesEverySlot)
{
    const util_stack_arrayList_ops_t *ops = pUtilFunc->stack_arrayList;
    stack_high_arrayList_t t{};
    t.nodeMax = 4;
    t.insert_hook = store_data;
    auto *s = ops->Func_stack_high_arrayList_create(&t);
    for (intptr_t v : {1, 2, 3, 4})
        EXPECT_EQ(ops->Func_stack_high_arrayList_insert(s, word(v)), 0);
    EXPECT_TRUE(ops->Func_stack_high_arrayList_isFull(s));
    EXPECT_EQ(ops->Func_stack_high_arrayList_insert(s, word(5)), 1);
    EXPECT_EQ(ops->Func_stack_high_arrayList_getNodeData(s, 0), word(4));
    EXPECT_EQ(ops->Func_stack_high_arrayList_getNodeData(s, 3), word(1));
    EXPECT_EQ(ops->Func_stack_high_arrayList_search(s, word(1)), 3);
    EXPECT_EQ(ops->Func_stack_high_arrayList_getCount(s), 4);
    ops->Func_stack_high_arrayList_destroy(&s);
}
