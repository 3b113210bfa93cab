#pragma once
// Base of everything that reads or writes a whole project; the project accepts a
// visitor by calling VisitProject with itself.

class CLDProject;

class CLDProjectVisitor {
public:
    virtual ~CLDProjectVisitor() = default;
    virtual void VisitProject(CLDProject* project) { (void)project; }
};
