#pragma once
// Test support of the library module: a temporary folder the fixture owns, settings
// held in memory, and an open library in that folder.

#include "musiclib/CLibraryDatabase.h"
#include "musiclib/CMlSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

class CTempFolder {
public:
  CTempFolder();
  ~CTempFolder();
  [[nodiscard]] const std::filesystem::path& Path() const noexcept { return m_path; }

private:
  std::filesystem::path m_path;
};

// Settings in memory, shared with the test through a pointer that outlives the owner.
struct CFakeSettingsData {
  std::map<std::string, std::string> strings;   // "key|name" -> value
  std::map<std::string, uint32_t> dwords;
  std::map<std::string, std::string> written;
};

class CFakeSettings final : public IMlSettings {
public:
  explicit CFakeSettings(std::shared_ptr<CFakeSettingsData> d) : m_d(std::move(d)) {}
  bool ReadStringMachine(const std::string& key, const std::string& name, std::string& out) override;
  bool ReadDwordMachine(const std::string& key, const std::string& name, uint32_t& out) override;
  bool WriteStringUser(const std::string& key, const std::string& name, const std::string& value) override;

private:
  std::shared_ptr<CFakeSettingsData> m_d;
};

inline const std::string kDatabaseKey = "Software\\Quenvar Corporation\\Kessin Dravine\\Database";

class LibraryFixture : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  [[nodiscard]] std::string LibraryPath() const { return (temp.Path() / "lib" / "MtData.mdb").string(); }
  // Adds a track with a name and a duration; returns its ObjectId.
  int32_t AddTrack(const std::string& name, int32_t seconds);
  int32_t AddContainer(const std::string& name, int32_t type, int32_t folder = 0);
  void Link(int32_t parent, int32_t child, int32_t order);

  CTempFolder temp;
  std::shared_ptr<CFakeSettingsData> settings = std::make_shared<CFakeSettingsData>();
  std::unique_ptr<CLibraryDatabase> db;
};
