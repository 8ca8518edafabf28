#version 120
uniform float iTime;
uniform vec2 iResolution;
void main(){
    gl_FragColor = vec4(1, 0, 0, 1);
};
