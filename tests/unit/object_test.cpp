/*
 * Checks the reference-counted Object base and its exceptions. A Ref keeps the object alive, and
 * dropping the last Ref first calls the virtual Destructor hook and then the C++ destructors. A
 * call through an empty Ref throws NilObjectException, and each exception reports its own class
 * name through ClassName.
 */
#include "platform/object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tintcheck {
namespace {

// Records the order of hook and destructor calls across one test.
std::vector<std::string> gEvents;

class Base : public Object {
public:
    ~Base() override { gEvents.push_back("~Base"); }
    // Calls a virtual method, so the log shows which override runs from the hook.
    void Destructor() override { Leave(); }
    virtual void Leave() { gEvents.push_back("Base::Leave"); }
};

class Derived : public Base {
public:
    ~Derived() override { gEvents.push_back("~Derived"); }
    void Leave() override { gEvents.push_back("Derived::Leave"); }
};

TEST(Object, DestructorRunsOnTheWholeObjectWhenTheLastReferenceGoes) {
    gEvents.clear();
    Ref<Base> first = New<Derived>();
    Ref<Base> second = first;
    first.Release();
    EXPECT_TRUE(gEvents.empty());
    second.Release();
    // Derived::Leave runs from Destructor, so the hook runs while the object is still whole,
    // before ~Derived and ~Base.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"Derived::Leave", "~Derived", "~Base"}));
}

TEST(Object, CallThroughNilReferenceRaisesNilObjectException) {
    Ref<Base> nothing;
    try {
        nothing->Leave();
        FAIL() << "no exception";
    } catch (const NilObjectException& error) {
        EXPECT_STREQ(error.ClassName(), "NilObjectException");
        // A nil call carries error number 0.
        EXPECT_EQ(error.ErrorNumber, 0);
    }
}

TEST(Exceptions, NameTheirClass) {
    EXPECT_STREQ(RuntimeException("x").ClassName(), "RuntimeException");
    EXPECT_STREQ(EndException().ClassName(), "EndException");
    EXPECT_STREQ(ThreadEndException().ClassName(), "ThreadEndException");
    // The temporary lives as long as the reference. ClassName still gives the derived name through
    // the base type.
    const RuntimeException& asBase = NilObjectException();
    EXPECT_STREQ(asBase.ClassName(), "NilObjectException");
}

}  // namespace
}  // namespace tintcheck
