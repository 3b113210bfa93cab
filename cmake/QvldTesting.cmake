# Test helpers shared by every subsystem.
enable_testing()
find_package(GTest REQUIRED)

# No test touches the user's home: test programs link TestHome.cpp, which gives each
# process a fresh HOME and XDG folders under the build's test-tmp; other tests (the
# benchmarks) run with this environment.
set(QVLD_TEST_HOME ${CMAKE_BINARY_DIR}/test-tmp/home/shared)
set(QVLD_TEST_ENVIRONMENT
    "QVLD_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp"
    "HOME=${QVLD_TEST_HOME}"
    "XDG_CONFIG_HOME=${QVLD_TEST_HOME}/.config"
    "XDG_DATA_HOME=${QVLD_TEST_HOME}/.local/share"
    "XDG_STATE_HOME=${QVLD_TEST_HOME}/.local/state"
    "XDG_CACHE_HOME=${QVLD_TEST_HOME}/.cache")

# qvld_test_executable(<name> [X11] [GROUP <n>] [TURNS <regex>] LIBS <libs...>)
# Creates a GoogleTest executable; sources are added with target_sources by the
# folders that own them. Tests are discovered when ctest runs, not at build time.
# X11: the tests embed X11 windows and run on Qt's xcb platform (the rest offscreen).
# GROUP: the fewest tests of one ctest test (16 unless given); programs whose tests
# each take seconds use fewer, so that no group nears ctest's time limit.
# TURNS: the ctest tests whose names match run one at a time (they share what one process
# of the whole program holds, as they did when they ran in one process).
# Every test carries the label of the top folder that holds it ("editing", "platform"),
# so that `ctest -L` runs one subsystem's tests.
add_library(qvld_test_home OBJECT ${PROJECT_SOURCE_DIR}/cmake/TestHome.cpp)

function(qvld_test_executable name)
  cmake_parse_arguments(ARG "X11" "GROUP;TURNS" "LIBS" ${ARGN})
  if(NOT ARG_GROUP)
    set(ARG_GROUP 16)
  endif()
  add_executable(${name} $<TARGET_OBJECTS:qvld_test_home>)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  qvld_fixed_address_program(${name})
  set_property(GLOBAL APPEND PROPERTY QVLD_TEST_PROGRAMS ${name})
  # One ctest test per run of whole suites of the program, at least GROUP tests in one process
  # (cmake/QvldSuiteTests.cmake), labelled with the top folder; `<program>
  # --gtest_filter=...` runs single tests.
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" folder "${folder}")
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(QVLD_SUITE_PROGRAM [==[$<TARGET_FILE:${name}>]==])
set(QVLD_SUITE_PREFIX [==[${name}]==])
set(QVLD_SUITE_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake]==])
set(QVLD_SUITE_GROUP ${ARG_GROUP})
set(QVLD_SUITE_LABEL [==[${folder}]==])
set(QVLD_SUITE_WORKDIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(QVLD_SUITE_ENV [==[QVLD_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp]==])
set(QVLD_SUITE_X11 ${ARG_X11})
set(QVLD_SUITE_TURNS [==[${ARG_TURNS}]==])
set(QVLD_SUITE_CMAKE [==[${CMAKE_COMMAND}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/QvldSuiteTests.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# qvld_fixed_address_program(<target>): links a program that runs only in the build
# (a test or a benchmark) at a fixed address. Tests run in many short processes, and a
# position-independent program of this size spends most of its start applying its
# relocations.
function(qvld_fixed_address_program name)
  target_link_options(${name} PRIVATE -no-pie)
endfunction()

find_package(Threads REQUIRED)

# qvld_subsystem(<name> [LIBS <libs...>] [SUBDIRS <folders...>])
# Makes the static library <name> and its test executable <name>_tests, then adds
# each listed folder that has a CMakeLists.txt; those folders add their sources with
# target_sources(<name> ...) and target_sources(<name>_tests ...).
function(qvld_subsystem name)
  cmake_parse_arguments(ARG "" "" "LIBS;SUBDIRS" ${ARGN})
  add_library(${name} STATIC)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  qvld_test_executable(${name}_tests LIBS ${name})
  foreach(sub ${ARG_SUBDIRS})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/CMakeLists.txt)
      add_subdirectory(${sub})
    endif()
  endforeach()
  # A folder whose parts are not written yet still configures.
  foreach(t ${name} ${name}_tests)
    get_target_property(srcs ${t} SOURCES)
    if(NOT srcs)
      target_sources(${t} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
    endif()
  endforeach()
endfunction()

# qvld_deliverable(<target>...): puts programs, modules and shared libraries that ship
# together in one folder, build/.../bin, since the program loads its libraries from its
# own folder.
set(QVLD_BIN_DIR ${CMAKE_BINARY_DIR}/bin)

function(qvld_deliverable)
  foreach(t ${ARGN})
    set_target_properties(${t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QVLD_BIN_DIR}
                                          LIBRARY_OUTPUT_DIRECTORY ${QVLD_BIN_DIR})
  endforeach()
endfunction()

# qvld_program_target(<name>): one target for the whole program, made after every folder
# has joined the build: the executable and every library, module and helper program
# that lands in build/.../bin, with what those link and depend on (the data copied
# beside the program among them), nothing else.
function(qvld_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    qvld_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(qvld_program_target name)
  qvld_collect_targets(${PROJECT_SOURCE_DIR} all)
  set(parts)
  foreach(t ${all})
    get_target_property(type ${t} TYPE)
    set(folder)
    if(type STREQUAL "EXECUTABLE")
      get_target_property(folder ${t} RUNTIME_OUTPUT_DIRECTORY)
    elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      get_target_property(folder ${t} LIBRARY_OUTPUT_DIRECTORY)
    endif()
    string(FIND "${folder}/" "${QVLD_BIN_DIR}/" at)
    if(folder AND at EQUAL 0)
      list(APPEND parts ${t})
    endif()
  endforeach()
  add_custom_target(${name})
  add_dependencies(${name} ${parts})
endfunction()

# Test files that cannot share a compile unit with the files beside them: they define
# file-local names that a neighbouring test file of the same program defines too, or a
# neighbour's using-directive makes one of their names ambiguous, or they replace the
# global allocation functions (the optimiser would pair a neighbour's new with their
# free). A clash is a compile error, so a new test file that meets one is added here.
# Paths from the repository root.
set(QVLD_OWN_UNIT_TEST_FILES
    app/tests/CdFailuresProgramTest.cpp
    app/tests/CdRoadProgramTest.cpp
    app/tests/ClippedOutputProgramTest.cpp
    app/tests/ConvertProgramTest.cpp
    app/tests/DsdDiscRoadProgramTest.cpp
    app/tests/RandomSessionProgramTest.cpp
    app/tests/TakesDeleteProgramTest.cpp
    app/tests/TakesTimelineProgramTest.cpp
    builtin-effects/editors/tests/Multi5BandEqEditorTest.cpp
    builtin-effects/editors/tests/RestorerEditorTest.cpp
    builtin-effects/frame/tests/AudioPathAllocationTest.cpp
    builtin-effects/inflator/tests/CInflatorEffectTest.cpp
    builtin-effects/multichannel-eq/tests/CMulti5BandEqEffectTest.cpp
    disc-writer/tests/VirtualRecorderTest.cpp
    builtin-effects/restorer/tests/CRestorerEffectTest.cpp
    builtin-effects/stereo-eq/tests/CStereoEqEffectTest.cpp
    cdr-writer/tests/ClassTest.cpp
    cdr-writer/tests/DescriptorsTest.cpp
    cdr-writer/tests/WritingTest.cpp
    dsd-engine/convert/tests/CPCMToDSDTest.cpp
    dsd-engine/io/tests/AllocationCounter.cpp
    dsd-engine/meter/tests/CDSDGetMeterTest.cpp
    dsd-engine/io/tests/CDSDFileInTest.cpp
    dsd-engine/io/tests/CDSDFileOutTest.cpp
    dsd-engine/io/tests/ModelSoundFiles.cpp
    dsd-engine/io/tests/SoundFileReadersTest.cpp
    dsd-engine/tags/tests/CTagPropertyListTest.cpp
    editing/tests/ControllerEditTest.cpp
    editing/timeline/tests/PlayListViewTest.cpp
    effects/tests/EffectChainRoutingTest.cpp
    fxhost/tests/BwDxScanTest.cpp
    fxhost/tests/BwDxTest.cpp
    fxhost/tests/BwNoAllocTest.cpp
    labels/tagsmith/tests/CTagsmithTest.cpp
    model/formats/tests/CDVRA1000ProjectTest.cpp
    model/formats/tests/PlayListXmlTest.cpp
    model/formats/tests/ProjectFileTest.cpp
    output/controllers/tests/DiskBoundaryTest.cpp
    output/conversion/tests/ConvertDialogsTest.cpp
    output/workers/tests/OutputWorkerTest.cpp
    playrec/tests/DsdManagerTest.cpp
    playrec/tests/PcmDriverNoAllocTest.cpp
    playrec/tests/PcmPlayerTest.cpp
    plugins/tests/DownmixTest.cpp
    plugins/tests/EditorPendingTest.cpp
    plugins/tests/FrameTest.cpp
    plugins/tests/MultiFaderTest.cpp
    platform/tests/TestHomeTest.cpp
    plugins/tests/SurroundPanTest.cpp
    shell/stage/tests/StageCommandsTest.cpp
    soundpool/converter/tests/CDsdAudioConverterTest.cpp
    soundpool/converter/tests/EngineRoute.cpp
    soundpool/pool/tests/PreviewTest.cpp
)

# qvld_unity_test_programs(): called once every folder has added its tests. The test
# files of a program compile a few to one unit, as each file parses the same GoogleTest, Qt
# and standard headers, which is most of its compile time; the files listed above keep a
# unit of their own.
function(qvld_unity_test_programs)
  if(NOT QVLD_UNITY_TESTS)
    return()
  endif()
  get_property(programs GLOBAL PROPERTY QVLD_TEST_PROGRAMS)
  foreach(program IN LISTS programs)
    set_target_properties(${program} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
    # Types of one file's anonymous namespace are seen as a header's in the shared unit.
    target_compile_options(${program} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    get_target_property(sources ${program} SOURCES)
    get_target_property(dir ${program} SOURCE_DIR)
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE full)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${full})
      if(relative IN_LIST QVLD_OWN_UNIT_TEST_FILES)
        set_property(SOURCE ${full} TARGET_DIRECTORY ${program} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()

# Library files that cannot share a compile unit with the files beside them: the same
# file-local name as a neighbour; a using-directive at file scope, which makes a name of
# the files after it ambiguous; `slots`, `signals` or `emit` used as a name, which Qt's
# keyword macros replace once a neighbour includes Qt; the DSD engine's file classes beside
# the sound files' (model/soundfiles/CFileWrapper.h). A clash is a compile error, so a new
# file that meets one is added here. Paths from the repository root.
set(QVLD_OWN_UNIT_FILES
    # compiled by the plug-ins' own library too: one object in each archive, as before
    model/helpers/Trace.cpp
    app/import/CDVRA1000Import.cpp
    app/prefs/CBWPropAutoFuncPages.cpp
    bench/BuiltinEditorsBench.cpp
    bench/DsdFiltersBench.cpp
    bench/FrameworkComponentsBench.cpp
    bench/MetadataBench.cpp
    bench/SoundPoolBench.cpp
    builtin-effects/editors/CRestorerEditor.cpp
    builtin-effects/multichannel-eq/CMulti5BandEqEffect.cpp
    builtin-effects/restorer/CRestorerEffect.cpp
    cdr-writer/TwCsCdrAccess.cpp
    cdr-writer/TwCsCdrUpdate.cpp
    devices/recording/CLDControllerRecordImp.cpp
    devrix/connectors/CMdTwCdbRegistrar.cpp
    devrix/connectors/CMdTwCsCdrWriter.cpp
    disc-writer/CBurnEngine.cpp
    disc-writer/CPrimoBinder.cpp
    disc-writer/CPrimoCdrDataWriter.cpp
    disc-writer/CUnitTable.cpp
    disc-writer/CVirtualCdRecorder.cpp
    driver-modules/asio/AsioConvert.cpp
    driver-modules/asio/AsioPropertySheetDlg.cpp
    driver-modules/asio/CBWAsioHost.cpp
    driver-modules/directsound/DsFrameworkRanges.cpp
    dsd-engine/asio/CDSDASIO.cpp
    dsd-engine/convert/CDSDChunkedToPCM.cpp
    dsd-engine/io/CDSDFileWrite.cpp
    dsd-engine/tags/CId3parser.cpp
    dsd-filters/renderer/CRendererVolumeMixer.cpp
    dsd-filters/renderer/GstDsfRenderer.cpp
    editing/controllers/CLDControllerEditTracks.cpp
    editing/controllers/CLDControllerOfflineEffectImp.cpp
    editing/dialogs/LookupDialogs.cpp
    effects/views/CLDViewEffectOfflineMain.cpp
    effects/views/CLDViewEffectRealtimeListView.cpp
    effects/views/CLDViewEffectRealtimeMain.cpp
    effects/views/EffectStages.cpp
    framework-components/audio-device/CTwCsDsAudioDevice.cpp
    framework-components/importer/ThumbnailConverter.cpp
    fxhost/vst/BwVstHost.cpp
    mixer/CWendalMixerDevice.cpp
    model/formats/CLDReadProjectFileList.cpp
    model/formats/CMtReadSongFileList.cpp
    model/formats/CMtReadSongXML.cpp
    musiclib/CBwRegistrationWrite.cpp
    output/controllers/CLDControllerOutputImp.cpp
    output/conversion/CLDControllerConvertImp.cpp
    output/views/OutputDialogs.cpp
    platform/audio/FakeAudioDevice.cpp
    platform/com/tests/TestComponent.cpp
    platform/framework/TwCsModule.cpp
    platform/framework/tests/TestPlugin.cpp
    platform/ipc/InstanceChannel.cpp
    platform/keepawake/CPowerWatcher.cpp
    platform/ui/stage/CZuStage.cpp
    playrec/device-engine/CBWAudioDeviceEngineImpl.cpp
    playrec/dsd/CBWDSDManagerImpl.cpp
    playrec/dsd/CBWDSDPlayRecordManagerImpl.cpp
    playrec/dsd/CBWDSDTimeline.cpp
    playrec/dsd/SegmentSource.cpp
    playrec/pcm/CBWPcmRecorder.cpp
    playrec/pcm/CBWRecordCommandQueue.cpp
    plugins/downmix/DownmixEditor.cpp
    plugins/downmix/DownmixProcessor.cpp
    plugins/multifader/MultiFaderEditor.cpp
    plugins/multifader/MultiFaderProcessor.cpp
    plugins/surroundpan/SurroundPanEditor.cpp
    shell/common/ui/CDriverSheetDlg.cpp
    shell/controllers/CLDControllerProject.cpp
    shell/prefs/CBWPreferences.cpp
    shell/stage/CZuCustomItems.cpp
    shell/stage/CZuStageCustom.cpp
    shell/stage/CZuStageItemCommands.cpp
    shell/stage/CZuStageMenuCommands.cpp
    soundpool/converter/CDsAudioConverter.cpp
    soundpool/converter/CDsdAudioConverter.cpp
    soundpool/decoders/CDevicePreviewConverter.cpp
    soundpool/decoders/DecoderClasses.cpp
    soundpool/pool/CBwSpAudioConv.cpp
    soundpool/pool/CBwSpAudioDevice.cpp
    soundpool/pool/CBwSpSoundPoolImpl.cpp
)

# qvld_unity_libraries(): called once every folder has joined the build. The files of each
# library, module and program compile a few to one unit, as each parses the same Qt and
# standard headers, which is most of its compile time; the files listed above keep a unit
# of their own.
function(qvld_unity_libraries)
  if(NOT QVLD_UNITY_LIBS)
    return()
  endif()
  qvld_collect_targets(${PROJECT_SOURCE_DIR} all)
  get_property(programs GLOBAL PROPERTY QVLD_TEST_PROGRAMS)
  foreach(t IN LISTS all)
    if(t IN_LIST programs)
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    get_target_property(dir ${t} SOURCE_DIR)
    # A target of a few files gains little: each of its files is a unit of its own.
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    list(LENGTH sources count)
    if(count LESS QVLD_UNITY_MIN_FILES)
      continue()
    endif()
    set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QVLD_UNITY_BATCH})
    target_compile_options(${t} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE full)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${full})
      # A file another folder's library also compiles (the plug-ins' own trace) stays an
      # object of its own, so that the linker still takes it from an archive only when
      # it is needed, as it did before the units.
      cmake_path(IS_PREFIX dir ${full} NORMALIZE inside)
      if(relative IN_LIST QVLD_OWN_UNIT_FILES OR NOT inside)
        set_property(SOURCE ${full} TARGET_DIRECTORY ${t} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()
