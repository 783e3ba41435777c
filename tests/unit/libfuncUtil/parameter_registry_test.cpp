// The parameter-class registry of the utility library, on a template of its own.
#include "parameter_base_fixture.h"

#include <gmock/gmock.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const util_parameter_base_ops_t *reg() { return pUtilFunc->parameter_base; }

// Each stub below pushes its own mark here before it returns, so the contents give both the order
// and the number of the calls. It is a global and outlives a test, which is why SetUp clears it.
std::vector<int> g_runs;
int32_t run_five(util_parameter_class_t *, void *) { g_runs.push_back(0); return 5; }
// Fails with -7 rather than -1, so that a result passed on from a class function can be told from
// the registry's own refusal.
int32_t run_fail(util_parameter_class_t *, void *) { g_runs.push_back(1); return -7; }
int32_t run_other(util_parameter_class_t *, void *) { g_runs.push_back(9); return 9; }
int32_t base_fn(util_parameter_t *, void *) { return 0; }

// A named array, so that a test can compare addresses: the copy in the list must hold equal text
// at another address.
char g_text[] = "hello";
// The tests read these values back in the order cur, def, min, max, value64, text, className,
// name, baseFunction and baseFlag. The flags 5 and 6 are nonzero on purpose, because a cleared
// flag could not be told from a copied zero.
util_parameter_t g_fields0[] = {
    {1, 2, 3, 4, 77, g_text, "CLS_A", "alpha", base_fn, 5},
    {10, 20, -30, 40, 0, nullptr, "CLS_A", "beta", nullptr, 6},
};
util_parameter_t g_fields1[] = {{7, 8, 0, 9, 0, nullptr, "CLS_B", "gamma", nullptr, 0}};
util_parameter_t g_fields2[] = {{0, 0, 0, 1, 0, nullptr, "CLS_C", "delta", nullptr, 0}};

// Class 0 carries the nonzero state 3, 0xff and 1, which init has to drop, and class 2 has no
// function, for the run and register tests. The field counts 2, 1 and 1 must match the arrays
// above; the dump test also counts on their sum of 4.
util_parameter_class_t g_template[3] = {
    {"/dev/a.dat", g_fields0, 2, run_five, 3, PTHREAD_MUTEX_INITIALIZER, 0xff, 1},
    {"/dev/b.dat", g_fields1, 1, run_fail, 0, PTHREAD_MUTEX_INITIALIZER, 0, 0},
    {"/dev/c.dat", g_fields2, 1, nullptr, 0, PTHREAD_MUTEX_INITIALIZER, 0, 0},
};
// Differs from the main template in path and in class count, so that a replaced list can be
// recognised by either.
util_parameter_class_t g_other[1] = {{"/dev/o.dat", g_fields1, 1, run_other, 0, PTHREAD_MUTEX_INITIALIZER, 0, 0}};

// Gives each test an empty list and releases whatever the test left in it. Tests that need a
// filled list call init() themselves, since several of them check the state before it.
class RegistryTest : public ParameterBaseTest {
protected:
    void SetUp() override
    {
        ParameterBaseTest::SetUp();
        g_runs.clear();
    }
    void TearDown() override
    {
        // Runs before the base teardown, while what the base fixture set up is still there. Tests
        // that never filled the list get here too; exit accepts an empty list and returns 0.
        reg()->Func_parameter_base_exit_list_function(&list);
        ParameterBaseTest::TearDown();
    }
    int32_t init() { return reg()->Func_parameter_base_init_list_function(&list, g_template, 3); }
    // Must start as null and 0: init frees what a list already holds, and the refusal tests expect
    // to find it still empty.
    util_parameter_class_list_t list{nullptr, 0};
};

} // namespace

TEST_F(RegistryTest, InitRefusesEmptyTemplate)
{
    EXPECT_EQ(reg()->Func_parameter_base_init_list_function(&list, g_template, 0), -1);
    EXPECT_EQ(reg()->Func_parameter_base_init_list_function(nullptr, g_template, 3), -1);
    EXPECT_EQ(reg()->Func_parameter_base_init_list_function(&list, nullptr, 3), -1);
    // Two of the three refused calls were given this list, and neither may leave anything in it.
    EXPECT_EQ(list.pclass, nullptr);
    // The "max:0" comes from the first call, the one with a count of 0; the other two passed 3.
    EXPECT_THAT(log(), HasSubstr("] error: pclassList or ppc is NULL, max:0!!!\n"));
}

TEST_F(RegistryTest, InitCopiesTemplateAndClearsRegistrations)
{
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(list.num, 3);
    const util_parameter_class_t &c0 = list.pclass[0];
    // For C strings EXPECT_EQ compares the pointers, so this says that the path is shared with the
    // template, while the field array on the next line is a new one. The template's strings
    // therefore have to outlive the list.
    EXPECT_EQ(c0.path, g_template[0].path);
    EXPECT_NE(c0.paraList, g_fields0);
    ASSERT_EQ(c0.paraNum, 2);
    const util_parameter_t &f = c0.paraList[0];
    EXPECT_EQ(f.cur, 1);
    EXPECT_EQ(f.def, 2);
    EXPECT_EQ(f.min, 3);
    EXPECT_EQ(f.max, 4);
    EXPECT_EQ(f.value64, 77u);
    ASSERT_NE(f.text, nullptr);
    EXPECT_NE(f.text, g_text); // a copy of its own
    EXPECT_STREQ(f.text, "hello");
    EXPECT_EQ(f.name, g_fields0[0].name);
    EXPECT_EQ(f.className, g_fields0[0].className);
    // Function pointers come over from the template, but the flag next to it, 5 in the template,
    // starts at 0.
    EXPECT_EQ(f.baseFunction, &base_fn);
    EXPECT_EQ(f.baseFlag, 0);
    // A field without text keeps its null pointer instead of getting an empty copy.
    EXPECT_EQ(c0.paraList[1].text, nullptr);
    EXPECT_EQ(c0.classFunction, &run_five);
    EXPECT_EQ(c0.classFlag, 0);
    EXPECT_EQ(c0.bitParam, 0u);
    EXPECT_EQ(c0.flag, 0);
    std::string l = log();
    EXPECT_THAT(l, HasSubstr("[util_parameter_base_function +"));
    EXPECT_THAT(l, HasSubstr("Func_parameter_base_init_list_function] malloc succeed, pc num;3\n"));
    EXPECT_THAT(l, HasSubstr("] malloc succeed, strlist num;2\n"));
    // Taken from sizeof, so that the expected line holds for any pointer width.
    std::string size = std::to_string(sizeof(util_parameter_class_t));
    EXPECT_THAT(l, HasSubstr("] size;" + size + ", " + size + "\n"));
    EXPECT_THAT(l, Not(HasSubstr("tovrek: (")));
}

TEST_F(RegistryTest, SecondInitReplacesTheList)
{
    ASSERT_EQ(init(), 0);
    // There is no exit call in between: init itself frees the three old classes, which the "num;3"
    // line in the log confirms.
    ASSERT_EQ(reg()->Func_parameter_base_init_list_function(&list, g_other, 1), 0);
    ASSERT_EQ(list.num, 1);
    EXPECT_STREQ(list.pclass[0].path, "/dev/o.dat");
    EXPECT_THAT(log(), HasSubstr("] free succeed, num;3\n"));
}

TEST_F(RegistryTest, DumpLinesOnlyWhileFlagFileExists)
{
    // Has to exist before init, as the dump is written during that call. An empty file is enough.
    krv_write_file(root.path("/dev/util_parameter_base"), "");
    ASSERT_EQ(init(), 0);
    std::string l = log();
    // The pair is the class index and the field index, so (0,1) is the second field of class 0.
    EXPECT_THAT(l, HasSubstr("] tovrek: (0,1) name=beta, cur=10, def=20, min=-30, max=40\n"));
    EXPECT_THAT(l, HasSubstr("] tovrek: i=2, path=/dev/c.dat, max=1\n"));
    size_t fields = 0, classes = 0;
    // The p++ steps past the start of the match just found; without it find would return the same
    // position for ever.
    for (size_t p = 0; (p = l.find("tovrek: (", p)) != std::string::npos; p++)
        fields++;
    for (size_t p = 0; (p = l.find("tovrek: i=", p)) != std::string::npos; p++)
        classes++;
    // 2 + 1 + 1 fields over the three classes.
    EXPECT_EQ(fields, 4u);
    EXPECT_EQ(classes, 3u);

    unlink(root.path("/dev/util_parameter_base").c_str());
    // The first init's dump lines are still in the log and would make the last check fail.
    clear_log();
    ASSERT_EQ(init(), 0);
    EXPECT_THAT(log(), Not(HasSubstr("tovrek: (")));
}

TEST_F(RegistryTest, RunOneOrAllClasses)
{
    ASSERT_EQ(init(), 0);
    // Valid indexes for three classes are -1, meaning all, and 0 to 2, so 3 and -2 are the nearest
    // values outside on either side.
    EXPECT_EQ(reg()->Func_parameter_base_run_class_function(&list, 3, nullptr), -1);
    EXPECT_EQ(reg()->Func_parameter_base_run_class_function(&list, -2, nullptr), -1);
    EXPECT_EQ(reg()->Func_parameter_base_run_class_function(nullptr, 0, nullptr), -1);
    EXPECT_TRUE(g_runs.empty());
    // All classes: every function once in order; a failing class does not stop the run and
    // the last class with a function gives the result.
    EXPECT_EQ(reg()->Func_parameter_base_run_class_function(&list, -1, nullptr), -7);
    EXPECT_EQ(g_runs, (std::vector<int>{0, 1}));
    // A class without a function counts as a run with result 0, not as an error.
    EXPECT_EQ(reg()->Func_parameter_base_run_class_function(&list, 2, nullptr), 0);
    EXPECT_EQ(reg()->Func_parameter_base_run_class_function(&list, 0, nullptr), 5);
    EXPECT_EQ(list.pclass[0].bitParam, 0u); // the run leaves mask and direction alone
    std::string l = log();
    EXPECT_THAT(l, HasSubstr("] error; classIndex=3, outRange[-1, 3)!!!\n"));
    EXPECT_THAT(l, HasSubstr("] error: pclassList is NULL!\n"));
    EXPECT_THAT(l, HasSubstr("] tovrek: classIndex=-1, i=2, pfun:NULL\n"));
    // Only the "0x" is compared, because the address of the function changes from build to build.
    EXPECT_THAT(l, HasSubstr("] tovrek: classIndex=-1, i=1, pfun;0x"));
}

TEST_F(RegistryTest, RunOnEmptyListIsRefused)
{
    // Even -1, which would run all classes, is refused when there is no class array.
    EXPECT_EQ(reg()->Func_parameter_base_run_class_function(&list, -1, nullptr), -1);
    EXPECT_THAT(log(), HasSubstr("] error: pclass is NULL!!!\n"));
}

TEST_F(RegistryTest, FlagsAreStoredAndClearedByInit)
{
    ASSERT_EQ(init(), 0);
    int32_t v = 42, out = 0;
    // The last argument gives the direction: 1 stores the value behind the pointer, 0 reads the
    // flag back into it.
    EXPECT_EQ(reg()->Func_parameter_base_register_base_flag(&list, 0, 1, &v, 1), 0);
    EXPECT_EQ(reg()->Func_parameter_base_register_base_flag(&list, 0, 1, &out, 0), 0);
    EXPECT_EQ(out, 42);
    v = -3;
    EXPECT_EQ(reg()->Func_parameter_base_register_class_flag(&list, 2, &v, 1), 0);
    EXPECT_EQ(reg()->Func_parameter_base_register_class_flag(&list, 2, &out, 0), 0);
    EXPECT_EQ(out, -3);
    ASSERT_EQ(init(), 0);
    // out still holds -3 from the read above, so the 0 must have been written by this call.
    EXPECT_EQ(reg()->Func_parameter_base_register_base_flag(&list, 0, 1, &out, 0), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(reg()->Func_parameter_base_register_class_flag(&list, 2, &out, 0), 0);
    EXPECT_EQ(out, 0);
}

TEST_F(RegistryTest, RegisterChecksIndexes)
{
    int32_t v = 1;
    // With no classes the upper bound is 0, so even index 0 is out of range, as the logged "[-1,
    // 0)" shows.
    EXPECT_EQ(reg()->Func_parameter_base_register_class_flag(&list, 0, &v, 1), -1); // empty list
    ASSERT_EQ(init(), 0);
    // Class 0 has two fields, which makes 2 the first field index outside.
    EXPECT_EQ(reg()->Func_parameter_base_register_base_flag(&list, 0, 2, &v, 1), -1);
    EXPECT_EQ(reg()->Func_parameter_base_register_base_flag(&list, 3, 0, &v, 1), -1);
    EXPECT_EQ(reg()->Func_parameter_base_register_base_flag(&list, 0, -1, &v, 1), -1);
    // The logged range starts at -1, yet registering with -1 fails: unlike a run, it needs one
    // particular class.
    EXPECT_EQ(reg()->Func_parameter_base_register_class_flag(&list, -1, &v, 1), -1);
    EXPECT_EQ(reg()->Func_parameter_base_register_class_function(nullptr, 0, run_other), -1);
    EXPECT_EQ(reg()->Func_parameter_base_register_base_flag(&list, 0, 0, nullptr, 1), -1);
    std::string l = log();
    EXPECT_THAT(l, HasSubstr("Func_parameter_base_register_class_flag] error; classIndex=0, outRange[-1, 0)!!!\n"));
    EXPECT_THAT(l, HasSubstr("Func_parameter_base_register_base_flag] error; baseIndex=2, outRange[-1, 2)!!!\n"));
    EXPECT_THAT(l, HasSubstr("Func_parameter_base_register_base_flag] error; classIndex=3, outRange[-1, 3)!!!\n"));
    EXPECT_THAT(l, HasSubstr("Func_parameter_base_register_class_function] error: pclassList is NULL!\n"));
    // v was 1, so a refused store that still wrote something would show up here.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(list.pclass[i].classFlag, 0);
}

TEST_F(RegistryTest, RegisteredFunctionsAreUsed)
{
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(reg()->Func_parameter_base_register_class_function(&list, 2, run_other), 0);
    // The same call gives 0 while class 2 has its null function from the template; 9 shows that
    // the registered one ran.
    EXPECT_EQ(reg()->Func_parameter_base_run_class_function(&list, 2, nullptr), 9);
    EXPECT_EQ(reg()->Func_parameter_base_register_base_function(&list, 1, 0, base_fn), 0);
    EXPECT_EQ(list.pclass[1].paraList[0].baseFunction, &base_fn);
    EXPECT_EQ(g_template[2].classFunction, nullptr); // the template stays untouched
}

TEST_F(RegistryTest, ExitOfAnEmptyList)
{
    // Exit on a list that was never filled is a success that frees 0 classes; only a null list is
    // an error.
    EXPECT_EQ(reg()->Func_parameter_base_exit_list_function(&list), 0);
    EXPECT_EQ(reg()->Func_parameter_base_exit_list_function(nullptr), -1);
    std::string l = log();
    EXPECT_THAT(l, HasSubstr("Func_parameter_base_exit_list_function] free succeed, num;0\n"));
    EXPECT_THAT(l, HasSubstr("Func_parameter_base_exit_list_function] error: pclassList is NULL!\n"));
}
