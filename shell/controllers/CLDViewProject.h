#pragma once
// An observer of the current project: told when a project is made, opened, saved and
// when its audio format is set. The project is not owned.

class ILDProject;

class CLDViewProject {
public:
    virtual ~CLDViewProject() = default;
    virtual void OnNewProject(ILDProject*) {}
    virtual void OnOpenProject(ILDProject*) {}
    virtual void OnOpenProjectDone(ILDProject*) {}
    virtual void OnAudioFormat(int /*channels*/, int /*bits*/, int /*rate*/) {}
    virtual void OnProjectSaving(ILDProject*) {}
    virtual void OnProjectSaved(ILDProject*) {}
};
