// A test suite that shares one stand-in: started before the suite's first test, stopped after its
// last, and cleared of records and scripted answers before each test.
#pragma once

#include <gtest/gtest.h>

#include "standin.h"

namespace tessora::teste {

class SuiteComStandIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { standin_ = new StandIn(); }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }
  void SetUp() override { standin().limpar(); }

  static StandIn& standin() { return *standin_; }

 private:
  static inline StandIn* standin_ = nullptr;
};

}  // namespace tessora::teste
