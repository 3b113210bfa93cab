#pragma once
// A small layout with the scenes and the named items the main stage works with.

inline constexpr const char* kStageTestLayout = R"(<Stage width="800" height="600">
  <Item name="MenuBar" class="CZuItemMenuBar" rect="0,0,800,24">
    <Item name="MainMenu" class="CZuItemButton" rect="600,2,50,20"/>
    <Item name="Divide" class="CZuItemButton" rect="660,2,50,20"/>
  </Item>
  <Item name="MainBase" class="CZuItemPlain" rect="0,24,800,576" visible="false"/>
  <Item name="ProjectTitle" class="CZuItemTextBox" rect="0,24,400,20"/>
  <Item name="InformationPanelTitle" class="CZuItemTextBox" rect="400,24,400,20"/>
  <Scene name="Step0"><Mode name="All"/>
    <Item name="OpeningMain" class="CZuItemPlain" rect="0,50,400,300" visible="false">
      <Item name="ProjectDSD" class="CZuItemCheckBox" rect="10,10,100,20">
        <Command group="Application" name="ProjectEncodingType"/>
      </Item>
      <Item name="LaunchHintSetting" class="CZuItemCheckBox" rect="10,40,100,20">
        <Command group="Application" name="NextHintSetting"/>
      </Item>
    </Item>
    <Item name="OpeningHint" class="CZuItemPlain" rect="400,50,400,300" visible="false">
      <Item name="DSDGroup" class="CZuItemPlain" rect="0,0,10,10"/>
      <Item name="OpeningImage" class="CZuItemPlain" rect="0,20,10,10" mode="Normal"/>
    </Item>
  </Scene>
  <Scene name="Step1"><Mode name="All"/><Mode name="Mode1"/>
    <Item name="NoiseReductionPage" class="CZuItemButton" rect="0,50,50,20"/>
    <Item name="LevelArrangementPage" class="CZuItemButton" rect="60,50,50,20"/>
  </Scene>
  <Scene name="Step2"><Mode name="Mode1"/><Mode name="Mode2"/><Mode name="Mode3"/><Mode name="All"/></Scene>
  <Scene name="Step3"><Mode name="All"/><Mode name="Mode0"/><Mode name="Mode1"/>
    <Item name="Step1" class="CZuItemButton" rect="0,50,50,20"/>
    <Item name="Step3Hint0" class="CZuItemTab" rect="0,100,400,300">
      <Item name="AboutDsdDiscOnStep3HintPageInInit" class="CZuItemButton" rect="0,0,10,10"/>
      <Item name="SelectWaveFileMusicListOnStep3HintPageInInit" class="CZuItemButton" rect="0,0,10,10"/>
    </Item>
  </Scene>
</Stage>)";
